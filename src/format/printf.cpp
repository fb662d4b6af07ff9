#include "format/printf.h"
