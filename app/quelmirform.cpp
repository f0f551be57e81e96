#include "quelmirform.h"
