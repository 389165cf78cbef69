/*
 * Whole-process checks: the program's output for many inputs, through its
 * standard input and output, against the brute-force count.
 */
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "brute_force.h"
#include "window_count.h"

namespace {

struct Run {
	std::string out;
	int status;
};

/* Runs the program with INPUT on its standard input. */
Run run_program(const std::string &input)
{
	char path[] = "/tmp/ssw-input-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return {"(mkstemp failed)", -1};
	close(fd);
	std::ofstream(path, std::ios::binary) << input;

	Run run{"", -1};
	std::string command = std::string("'") + SSW_PROGRAM + "' < " + path;
	if (FILE *p = popen(command.c_str(), "r")) {
		char buf[4096];
		size_t got;
		while ((got = fread(buf, 1, sizeof buf, p)) > 0)
			run.out.append(buf, got);
		int status = pclose(p);
		run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
	unlink(path);
	return run;
}

void expect_program(std::int32_t n, std::int32_t k, std::int64_t want)
{
	Run run = run_program(std::to_string(n) + " " + std::to_string(k));
	EXPECT_EQ(run.out, std::to_string(want)) << "n = " << n << ", k = " << k;
	EXPECT_EQ(run.status, 0) << "n = " << n << ", k = " << k;
}

} // namespace

TEST(Program, EveryKForSmallN)
{
	for (std::int32_t n = -1; n <= 24; n++)
		for (std::int32_t k = -1; k <= n + 1; k++)
			expect_program(n, k, brute::count(n, k));
}

TEST(Program, RandomInputsInsideTheTable)
{
	std::mt19937 rng(4);
	for (int i = 0; i < 150; i++) {
		std::int32_t n = std::uniform_int_distribution<std::int32_t>(0, 70009)(rng);
		std::int32_t k = i % 2 ? std::uniform_int_distribution<std::int32_t>(0, n)(rng)
		                       : std::uniform_int_distribution<std::int32_t>(1, 300)(rng);
		expect_program(n, k, brute::count(n, k));
	}
}

/* The table at its last n and the closed form just past it agree with each other. */
TEST(Program, BothSidesOfTheTableEdge)
{
	std::mt19937 rng(5);
	for (int i = 0; i < 120; i++) {
		std::int32_t k = i < 60 ? i : std::uniform_int_distribution<std::int32_t>(0, 70011)(rng);
		std::int64_t want = brute::count(70009, k);
		EXPECT_EQ(ssw::count_square_windows(70009, k), want) << "k = " << k;
		expect_program(70009, k, want);
		expect_program(70010, k, brute::count(70010, k));
	}
}

TEST(Program, RandomInputsPastTheTable)
{
	std::mt19937 rng(6);
	for (int i = 0; i < 60; i++) {
		std::int32_t n = std::uniform_int_distribution<std::int32_t>(70010, 3000000)(rng);
		std::int32_t k = i % 2 ? std::uniform_int_distribution<std::int32_t>(0, n)(rng)
		                       : std::uniform_int_distribution<std::int32_t>(1, 500)(rng);
		expect_program(n, k, brute::count(n, k));
	}
}
