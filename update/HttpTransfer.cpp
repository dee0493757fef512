#include "update/HttpTransfer.h"
