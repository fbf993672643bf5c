// The inventory file's POSIX side: permissions, special files, and the lock
// between processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "networkinventory/inventory.h"
#include "testutil/testutil.h"

namespace kestrovan::networkinventory {
namespace {

// Saves one device into cfg through SaveInventory, so the tests see the folder and file modes that
// the save itself sets.
class InventoryLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::LocalDevice d;
    d.MACAddress = "00:11:22:33:44:c1";
    d.IPAddresses = {"192.168.1.91"};
    d.DiscoveryMethods = {"WINDOWS_ARP_NEIGHBOR"};
    InventoryFile file;
    file.Devices = MergeInventory({}, {d}, base::Time::FromUnix(1700000000, 0, 7200));
    ASSERT_FALSE(SaveInventory(path_, file));
  }
  // Stands before path_, whose initialiser uses it; members are initialised in declaration order.
  testutil::TempDir tmp_;
  std::string path_ = tmp_ / "cfg/network-inventory.json";
};

TEST_F(InventoryLinuxTest, TheFileAndItsFolderAreOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((tmp_ / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
// here. The error must differ from the malformed one because no content was decoded.
TEST_F(InventoryLinuxTest, AFIFOIsRefusedWithoutWaitingForAWriter) {
  std::string fifo = tmp_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [f, err] = LoadInventory(fifo);
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.Is(ErrInventoryMalformed()));
}

// The command line and the running application are separate processes.
TEST_F(InventoryLinuxTest, TheLockHoldsAcrossProcesses) {
  std::string marker = tmp_ / "child-released";
  // Carries one byte from the child once it holds the lock, so the parent cannot ask for the lock
  // first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    int code = 0;
    {
      // The inner scope releases the lock before _exit, which runs no destructors.
      InventoryLock lock(path_);
      if (::write(ready[1], "x", 1) != 1) code = 2;
      ::usleep(200 * 1000);  // long enough for the parent to be waiting
      // Written while the lock is still held: a parent that gets the lock and finds no marker did
      // not wait.
      if (base::WriteFileAtomic(marker, "released", 0600)) code = 3;
    }
    ::_exit(code);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child never took the lock";
  ::close(ready[0]);
  {
    InventoryLock lock(path_);
    struct stat st {};
    EXPECT_EQ(::stat(marker.c_str(), &st), 0) << "the lock was granted while the child held it";
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestrovan::networkinventory
