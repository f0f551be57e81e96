#include "wireprotocol.h"
