#include "quix/quix_fe.h"
