// The program itself, started as a user starts it: a quit signal in its first
// moments ends it through its own exit, not by the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The program with `args`, its standard error the write end of `pipe_fds`, the rest
// /dev/null; the signals as a user's shell leaves them.
pid_t spawn_program(const std::vector<std::string> &args, const int pipe_fds[2]) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(pipe_fds[1], 2) < 0) _exit(126);
    close(pipe_fds[0]);
    std::vector<char *> argv{const_cast<char *>(KRV_PROGRAM)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(KRV_PROGRAM, argv.data());
    _exit(127);
}

// Whether the process waits in a write to its standard error (the call it is in, as the
// system shows it: its number and first argument).
bool writing_to_stderr(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    std::string fd;
    in >> call >> fd;
    return in && (call == SYS_write || call == SYS_writev) && fd == "0x2";
}

// A command line the program refuses before it opens anything: it says so on its standard
// error, with its usage, and ends with status 2. With that pipe full, the program waits in
// its first write there; a SIGTERM then is caught, the write goes on once the pipe is read
// and the program ends as it would have, with the whole text said.
TEST(program, a_quit_signal_in_its_first_moments_ends_it_through_its_own_exit) {
    if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "the system does not show a process's call";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, '.');
    size_t filled = 0;
    for (size_t chunk : {size_t(4096), size_t(1)})
        for (ssize_t n; (n = write(fds[1], filler.data(), chunk)) > 0;) filled += size_t(n);
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);

    const pid_t pid = spawn_program({"--frames", "x"}, fds);
    ASSERT_GT(pid, 0);
    close(fds[1]);
    bool waiting = false;
    for (int i = 0; i < 3000 && !waiting; ++i) { // a guard against a hang, not a measure of speed
        waiting = writing_to_stderr(pid);
        if (!waiting) usleep(10000);
    }
    EXPECT_TRUE(waiting) << "the program never came to its first write to its standard error";
    kill(pid, SIGTERM);

    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
    ASSERT_GE(said.size(), filled);
    said.erase(0, filled);
    EXPECT_EQ(said.rfind("--frames x: not a whole number\nusage: ", 0), 0u) << said;
    EXPECT_NE(said.find("(--help lists the options)\n"), std::string::npos) << said;
}

} // namespace
