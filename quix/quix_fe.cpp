#include "quix/quix_fe.h"
// (front-end driver: being written)
char *quix_fe_text;
