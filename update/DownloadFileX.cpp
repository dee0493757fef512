#include "update/DownloadFileX.h"
