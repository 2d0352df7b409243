// Stand-in start program until the run driver lands.
#include <cstdio>

int main() {
  std::fputs("run-vesk-directory-connector: not built yet\n", stderr);
  return 1;
}
