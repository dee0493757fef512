#include "update/Manifest.h"
