#include "support/clsCompression.h"
