// The records every layer reads: the application's title, the start-up facts
// and the running settings.
#include "settings/settings.h"

#define QP_PRODUCT_NAME "Quixplot"
const char app_name[] = QP_PRODUCT_NAME;
const char app_title[] = QP_PRODUCT_NAME " by Orv & Tarnic";

int processor_count = 1;
int english_layout = 1;
char program_folder[PATH_MAX];
char program_name[260];
char settings_path[PATH_MAX + 16];
int standalone_mode;
int quit_on_escape;
int run_only;

app_settings_t app_settings;
app_settings_t app_settings_at_start;
