#include "servers/ServerTable.h"
