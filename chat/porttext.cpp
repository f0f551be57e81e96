#include "porttext.h"
