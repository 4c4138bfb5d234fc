// The menu commands that choose a new default sound or picture, and the
// recorded name of sound 0 that the WAV-interpolation handler reloads.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/app_graph.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "vfs/vfs.h"

namespace {

void request_compile(void) {
  if (!app_settings.compctrlent && active_code_window)
    active_code_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

// Sound 0's file name followed by two characters the handler cuts off for
// the reload (empty for the default sine): the whole name it was loaded
// from where the slot's shorter form is the start of it.
char slot0_file[PATH_MAX];
char slot0_name[PATH_MAX + 2];

char *sound_slot0_name(void) {
  const char *p = snd_slots[0].path;
  size_t n = strlen(p);
  if (n && strncmp(slot0_file, p, n) == 0) p = slot0_file;
  if (p[0]) snprintf(slot0_name, sizeof slot0_name, "%s()", p);
  else slot0_name[0] = 0;
  return slot0_name;
}

// A reload of sound 0 by that name; no name keeps the default sine.
int sound_slot_reload(int slot, const char *name) {
  if (!name || !name[0]) {
    snd_load_default(slot);
    return 0;
  }
  return snd_load_wav(slot, name);
}

}  // namespace

void snd_select_command(int value) {
  (void)value;
  modal_dialog_begin(1);
  path_replace_extension(snd_dialog_name, sizeof snd_dialog_name, ".wav");
  char name[PATH_MAX];
  if (ide_file_dialog(FILE_DIALOG_MUST_EXIST, "LOAD WAV file...", "*.WAV|*.wav|All files (*.*)|*.*",
                      snd_dialog_name, program_folder, name, sizeof name)) {
    snprintf(snd_dialog_name, sizeof snd_dialog_name, "%s", name);
    snd_load_wav(0, name);
    app_media_sound0_from(name);
    request_compile();
  }
  modal_dialog_end(1);
}

void pic_select_command(int value) {
  (void)value;
  modal_dialog_begin(1);
  path_replace_extension(pic_dialog_name, sizeof pic_dialog_name, ".png");
  char name[PATH_MAX];
  if (ide_file_dialog(FILE_DIALOG_MUST_EXIST, "LOAD image..",
                      "PNG,JPEG,GIF,DDS,TGA,PCX,BMP|*.PNG;*.JPG;*.JPEG;*.GIF;*.DDS;*.TGA;*.PCX;*.BMP|"
                      "All files (*.*)|*.*",
                      pic_dialog_name, program_folder, name, sizeof name)) {
    snprintf(pic_dialog_name, sizeof pic_dialog_name, "%s", name);
    // No draw reads picture 0 while its buffers change.
    render_lock();
    gl_texture_free(&gl_textures[0]);
    pic_load_image(0, name);
    render_unlock();
    request_compile();
  }
  modal_dialog_end(1);
}

void media_dialog_start(char *dialog_name, const char *name) {
  char found[PATH_MAX];
  const char *on_disk = vfs_resolve(name, found, sizeof found) == 0 ? found : name;
  std::string full;
  int error;
  snprintf(dialog_name, PATH_MAX, "%s", path_full_name(on_disk, &full, &error) ? full.c_str() : on_disk);
}

void app_media_sound0_from(const char *name) {
  snprintf(slot0_file, sizeof slot0_file, "%s", name ? name : "");
}

void app_media_install_hooks(void) {
  media_usenumcoefs_setting = &app_settings.usenumcoefs;
  media_literal_load = media_load_literal;
  menu_host.snd_select = snd_select_command;
  menu_host.sound_slot0_name = sound_slot0_name;
  menu_host.snd_load_wav = sound_slot_reload;
  ide_host.pic_select = pic_select_command;
}
