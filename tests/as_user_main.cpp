// The entry of a test program that runs as the ordinary user (qp_add_test
// ... AS_USER). As root, a copy of the program runs its tests as that user
// from a qp_user_folder, with QP_TEST_TMP a folder of the user's own in
// there, and its exit status is this one's; the folder goes afterwards. As
// any other user the tests run here, and as root without setpriv too (they
// then say they were skipped).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child_process.h"
#include "tests/ordinary_user.h"

int main(int argc, char** argv) {
  if (geteuid() != 0 || !qp_ordinary_user_usable()) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  qp_user_folder f("as_user");
  std::string self = f.path + "/tests", tmp = f.path + "/tmp";
  std::vector<std::string> command;
  if (!qp_user_launcher(f, &command) || qp_copy_file("/proc/self/exe", self).empty() || mkdir(tmp.c_str(), 0755) != 0 ||
      !qp_give_to_ordinary_user(tmp)) {
    fprintf(stderr, "%s: no folder for the ordinary user under /tmp: %s\n", argv[0], strerror(errno));
    return 1;
  }
  // The user's tests start programs through the launcher's copy too.
  if (getenv("QP_EMULATOR")) setenv("QP_EMULATOR", command.back().c_str(), 1);
  command.push_back(self);
  for (int i = 1; i < argc; i++) command.push_back(argv[i]);
  std::vector<char*> args;
  for (std::string& a : command) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    qp_end_with_parent(parent);
    setenv("QP_TEST_TMP", tmp.c_str(), 1);
    if (chdir(f.path.c_str()) == 0) execv(args[0], args.data());
    fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], args[0], strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (pid < 0) fprintf(stderr, "%s: no fork: %s\n", argv[0], strerror(errno));
  return pid < 0 ? 1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
