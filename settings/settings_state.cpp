// The records every layer reads: the application's title, the start-up facts
// and the running settings.
#include "settings/settings.h"

const char app_title[] = "Quixplot by Orv & Tarnic";

int processor_count = 1;
int english_layout = 1;
char program_folder[260];
char program_name[260];
char settings_path[300];
int standalone_mode;
int quit_on_escape;
int run_only;

app_settings_t app_settings;
app_settings_t app_settings_at_start;
