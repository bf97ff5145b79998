/* filtered_call: makes one system call that the service's system call filter refuses (umount2, of
 * the @mount group) and nothing else, so that the system test can show that it sees such calls.
 * The call fails whatever the filter does: the path does not exist. Always exits 0. */
#include <sys/syscall.h>
#include <unistd.h>

int main(void) {
  (void)syscall(SYS_umount2, "/nonexistent-plovet-system-test", 0);
  return 0;
}
