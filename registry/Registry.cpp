#include "registry/Registry.h"
