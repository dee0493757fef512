#include "support/modFileTime.h"
