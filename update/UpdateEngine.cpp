#include "update/UpdateEngine.h"
