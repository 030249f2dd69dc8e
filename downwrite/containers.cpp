#include "downwrite/containers.h"
