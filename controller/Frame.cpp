#include "controller/Frame.h"
