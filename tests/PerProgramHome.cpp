// Test runs that share one fresh HOME (scripts/test.sh) run many test
// programs at once, and each framework start writes the same Log.txt and
// preference folder below HOME: a test that reads the log would see the
// lines of its neighbours. With SANDHAVEN_HOME_PER_TEST set, every test
// process gets a HOME of its own below the given one, before any static
// object of the program could read it.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
  __attribute__((constructor(101))) void GiveThisProgramItsOwnHome()
  {
    const char* pWanted = std::getenv("SANDHAVEN_HOME_PER_TEST");
    const char* pHome = std::getenv("HOME");
    if (!pWanted || std::string(pWanted) != "1" || !pHome || !*pHome)
    {
      return;
    }
    const std::string home = std::string(pHome) + "/" + program_invocation_short_name +
      "-" + std::to_string(::getpid());
    if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST)
    {
      std::perror("SANDHAVEN_HOME_PER_TEST: mkdir");
      return;
    }
    ::setenv("HOME", home.c_str(), 1);
  }
}
