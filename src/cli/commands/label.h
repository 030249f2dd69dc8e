// `label list|add|remove`.
#pragma once

#include "cli/handlers.h"
