/*
 * Whole-process checks: the program's output for many inputs, through its
 * standard input and output, against the brute-force count; and hostile
 * input, random and crafted, against a model of how the numbers are read.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "brute_force.h"
#include "window_count.h"

namespace {

/* The white space that formatted extraction skips in the C locale. */
constexpr std::string_view white_space = " \t\n\v\f\r";

struct Run {
	std::string out, err;
	int status;
};

std::string slurp(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/* The folder for the runs' files: TMPDIR, as users of mkstemp honour it, or else /tmp. */
std::string temporary_folder()
{
	const char *folder = std::getenv("TMPDIR");
	return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

/* TEXT quoted for sh: in single quotes, each of its own written '\''. */
std::string quoted(const std::string &text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

/* Runs the program with INPUT on its standard input; a signal shows as 128 + its number. */
Run run_program(const std::string &input)
{
	const std::string folder = temporary_folder();
	std::vector<std::string> paths{folder + "/ssw-in-XXXXXX", folder + "/ssw-out-XXXXXX", folder + "/ssw-err-XXXXXX"};
	for (std::string &path : paths) {
		int fd = mkstemp(path.data());
		if (fd < 0)
			return {"", "(mkstemp failed in " + folder + ")", -1};
		close(fd);
	}
	const std::string &in = paths[0], &out = paths[1], &err = paths[2];
	std::ofstream(in, std::ios::binary) << input;

	std::string command = quoted(SSW_PROGRAM) + " <" + quoted(in) + " >" + quoted(out) + " 2>" + quoted(err);
	int status = std::system(command.c_str());
	Run run{slurp(out.c_str()), slurp(err.c_str()), -1};
	if (status != -1)
		run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	for (const std::string &path : paths)
		unlink(path.c_str());
	return run;
}

/* The program's whole answer to INPUT must be WANT, with nothing on stderr and status 0. */
void expect_run(const std::string &input, std::int64_t want, const std::string &what)
{
	Run run = run_program(input);
	EXPECT_EQ(run.out, std::to_string(want)) << what;
	EXPECT_EQ(run.err, "") << what;
	EXPECT_EQ(run.status, 0) << what;
}

void expect_program(std::int32_t n, std::int32_t k, std::int64_t want)
{
	std::ostringstream what;
	what << "n = " << n << ", k = " << k;
	expect_run(std::to_string(n) + " " + std::to_string(k), want, what.str());
}

/*
 * Reads an int from S at POS as formatted extraction does in the C locale:
 * white space skipped, an optional sign, decimal digits.  Without digits the
 * value is 0; past the int range it is the nearest limit.  Both fail.
 */
bool model_read(const std::string &s, std::size_t &pos, std::int32_t &value)
{
	while (pos < s.size() && white_space.find(s[pos]) != std::string_view::npos)
		pos++;
	bool negative = false;
	if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
		negative = s[pos++] == '-';
	/* The largest magnitude the sign allows; the sum saturates just above it. */
	const std::int64_t limit = static_cast<std::int64_t>(INT32_MAX) + (negative ? 1 : 0);
	std::int64_t magnitude = 0;
	bool digits = false;
	for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; pos++) {
		digits = true;
		magnitude = std::min(magnitude * 10 + (s[pos] - '0'), limit + 1);
	}
	if (!digits) {
		value = 0;
		return false;
	}
	if (magnitude > limit) {
		value = negative ? INT32_MIN : INT32_MAX;
		return false;
	}
	value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
	return true;
}

/* The count the program must print for INPUT, by the model of reading and a brute-force count. */
std::int64_t model_answer(const std::string &input)
{
	std::int32_t n = 0, k = 0;
	std::size_t pos = 0;
	if (model_read(input, pos, n))
		model_read(input, pos, k);
	/*
	 * Brute force where it is quick; for the few huge n and middling k the
	 * closed form stands in, itself checked against brute force elsewhere.
	 */
	if (k > 0 && k <= n && n - k > 3000000 && std::int64_t{k} * n > 10000000000000)
		return ssw::count_square_windows(n, k);
	return brute::count(n, k);
}

std::string escaped(const std::string &s)
{
	std::ostringstream out;
	for (unsigned char c : s.substr(0, 80)) {
		if (c >= 0x20 && c < 0x7f)
			out << c;
		else
			out << "\\x" << std::hex << int(c) << std::dec;
	}
	if (s.size() > 80)
		out << "... (" << s.size() << " bytes)";
	return out.str();
}

/*
 * SAMPLES random n in [LOW, HIGH] through the program; every other k is any
 * k up to n, the rest small, where more windows count.
 */
void expect_random_inputs(unsigned seed, int samples, std::int32_t low, std::int32_t high,
                          std::int32_t small_k)
{
	std::mt19937 rng(seed);
	for (int i = 0; i < samples; i++) {
		std::int32_t n = std::uniform_int_distribution<std::int32_t>(low, high)(rng);
		std::int32_t k = i % 2 == 1 ? std::uniform_int_distribution<std::int32_t>(0, n)(rng)
		                            : std::uniform_int_distribution<std::int32_t>(1, small_k)(rng);
		expect_program(n, k, brute::count(n, k));
	}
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
	expect_random_inputs(4, 150, 0, 70009, 300);
}

TEST(Program, RandomInputsPastTheTable)
{
	expect_random_inputs(6, 60, 70010, 3000000, 500);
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

/* Big and awkward inputs, each with the count it must give. */
TEST(Hostile, CraftedInputs)
{
	std::string mixed_ws;
	for (int i = 0; i < (1 << 21); i++)
		mixed_ws += white_space[static_cast<std::size_t>(i) % white_space.size()];
	const std::string zeros(5000, '0'), nines(5000, '9'), nuls(1 << 20, '\0');

	struct Case {
		const char *name;
		std::string input;
		std::int64_t want;
	};
	const Case cases[] = {
	    {"megabytes of white space around both", mixed_ws + "10" + mixed_ws + "2" + mixed_ws, 1},
	    {"megabytes of white space, then nothing", mixed_ws, 1},
	    {"thousands of leading zeros", zeros + "10 " + zeros + "2", 1},
	    {"thousands of digits for n", "1" + nines + " 3", 2147483648},
	    {"thousands of digits, negative n", "-" + nines + " 0", 0},
	    {"thousands of digits for k", "10 " + nines, 0},
	    {"thousands of digits, negative k", "10 -" + nines, 0},
	    {"a megabyte of NUL bytes", nuls, 1},
	    {"NUL bytes after k", "10 2" + nuls, 1},
	    {"NUL between n and k", std::string("10\0 2", 5), 11},
	    {"sign without digits", "+", 1},
	    {"minus without digits", "-", 1},
	    {"two signs", "+-5 3", 1},
	    {"sign without digits for k", "7 -", 8},
	    {"CR LF line ends", "2147483647\r\n1\r\n", 46340},
	    {"CR alone between", "50\r3", 4},
	    {"n one past 2^32", "4294967297 1", 2147483648},
	    {"k one past 2^32", "10 4294967297", 0},
	    {"n at 2^63", "9223372036854775808 1", 2147483648},
	    {"n at -2^63", "-9223372036854775808 1", 0},
	    {"k just above the int range", "100 2147483648", 0},
	    {"n and k the int limits", "2147483647 -2147483648", 0},
	};
	for (const Case &c : cases) {
		expect_run(c.input, c.want, c.name);
		EXPECT_EQ(model_answer(c.input), c.want) << "model disagrees: " << c.name;
	}
}

/* Random byte strings, from near-miss numbers to plain noise, against the model. */
TEST(Hostile, RandomInputs)
{
	std::mt19937 rng(7);
	auto pick = [&rng](std::string_view from) {
		return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
	};
	auto some = [&rng](int most) { return std::uniform_int_distribution<int>(0, most)(rng); };
	const std::string digits = "0123456789", signs = "+-";

	for (int i = 0; i < 600; i++) {
		std::string input;
		if (i % 4 == 3) {
			/* noise: any bytes, digits and white space more often than not */
			for (int j = some(40); j > 0; j--) {
				switch (some(3)) {
				case 0: input += static_cast<char>(some(255)); break;
				case 1: input += pick(white_space); break;
				default: input += pick(digits); break;
				}
			}
		} else {
			/* two numbers of any size and form, with odd separators and trailers */
			for (int field = 0; field < 2; field++) {
				for (int j = some(3); j > 0; j--)
					input += pick(white_space);
				if (some(3) == 0)
					input += pick(signs);
				if (some(5) == 0)
					input += std::string(static_cast<std::size_t>(some(20)), '0');
				int length = some(9) == 0 ? some(25) : some(field == 0 ? 7 : 4);
				for (int j = 0; j < length; j++)
					input += pick(digits);
				if (some(15) == 0)
					input += static_cast<char>(some(255));
			}
			for (int j = some(6); j > 0; j--)
				input += some(1) == 1 ? pick(white_space) : static_cast<char>(some(255));
		}
		expect_run(input, model_answer(input), "input " + escaped(input));
	}
}
