/*
 * process_bench: times whole runs of programs on one input, alternating
 * between them so that a drift in the machine's speed falls on all alike.
 *
 * usage: process_bench RUNS INPUT PROGRAM...
 * Each run starts PROGRAM with INPUT on standard input and standard output
 * on /dev/null.  Prints, per program, the lower quartile, the median and
 * the upper quartile of the wall times of its runs in microseconds, all
 * tab-separated, on one line.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

/* Wall time of one run of PROGRAM with standard input from INPUT_PATH, or -1 on failure. */
static double run_once(const char *program, const char *input_path)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, input_path, O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	char *argv[] = {const_cast<char *>(program), nullptr};

	auto start = std::chrono::steady_clock::now();
	pid_t pid;
	int status = 0;
	bool ok = posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0 &&
	          waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	auto stop = std::chrono::steady_clock::now();
	posix_spawn_file_actions_destroy(&actions);
	return ok ? std::chrono::duration<double, std::micro>(stop - start).count() : -1;
}

int main(int argc, char **argv)
{
	char *end = nullptr;
	const long runs = argc < 4 ? 0 : std::strtol(argv[1], &end, 10);
	if (argc < 4 || *end != '\0' || runs < 1 || runs > 1000000) {
		(void)std::fputs("usage: process_bench RUNS INPUT PROGRAM...  (RUNS from 1 to 10^6)\n", stderr);
		return 2;
	}
	const std::string input = argv[2];
	const int programs = argc - 3;

	char input_path[] = "/tmp/process-bench-XXXXXX";
	int fd = mkstemp(input_path);
	if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
		std::perror("process_bench: input file");
		return 1;
	}
	close(fd);

	std::vector<std::vector<double>> times(static_cast<std::size_t>(programs));
	for (long r = 0; r < runs; r++) {
		/* Rotate who goes first, so that no program always follows another. */
		for (int i = 0; i < programs; i++) {
			auto p = static_cast<int>((r + i) % programs);
			double t = run_once(argv[3 + p], input_path);
			if (t < 0) {
				(void)std::fprintf(stderr, "process_bench: %s failed\n", argv[3 + p]);
				unlink(input_path);
				return 1;
			}
			times[static_cast<std::size_t>(p)].push_back(t);
		}
	}
	unlink(input_path);

	for (int p = 0; p < programs; p++) {
		auto &t = times[static_cast<std::size_t>(p)];
		std::sort(t.begin(), t.end());
		std::printf("%s%.1f\t%.1f\t%.1f", p != 0 ? "\t" : "", t[t.size() / 4], t[t.size() / 2],
		            t[t.size() * 3 / 4]);
	}
	std::printf("\n");
	return 0;
}
