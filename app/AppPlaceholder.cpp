#include "app/SetupIni.h"
