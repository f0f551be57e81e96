#include "chatserver.h"
