/*
 * limit: the least any program with this interface can do.  Linked
 * statically, it makes one read(2) of standard input and one write(2) of a
 * fixed answer, and nothing else of its own: what a run of it costs is the
 * kernel's process start and exit and the C library's start-up.
 */
#include <unistd.h>

int main(void)
{
	char buf[64];

	if (read(0, buf, sizeof buf) < 0)
		return 1;
	return write(1, "1", 1) == 1 ? 0 : 1;
}
