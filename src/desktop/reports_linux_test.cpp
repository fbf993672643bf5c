// Files only a POSIX system can put in the reports folder.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "desktop/reports.h"
#include "model/model.h"
#include "testutil/testutil.h"

namespace kestrovan::desktop {
namespace {

// A hang (a FIFO read, a symlink to an endless device) fails through the
// test's own time limit; no duration is asserted here.
TEST(ReportsLinuxTest, FIFOsAndDevicesAreRefusedWithoutReading) {
  testutil::TempDir tmp;
  model::Report good;
  good.SchemaVersion = 3;
  ASSERT_FALSE(base::WriteFileAtomic(tmp / "good.json", model::EncodeReport(good), 0644));
  std::string fifo = tmp / "fifo.json";
  std::string zero = tmp / "zero.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string& path : {fifo, zero}) {
    SCOPED_TRACE(path);
    auto r = ReadReport(path);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("is not a regular file"), std::string::npos)
        << r.error().message();
    EXPECT_NE(r.error().message().find(path), std::string::npos) << r.error().message();
  }
  auto list = ListReports(tmp.path());
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].Path, tmp / "good.json");
}

}  // namespace
}  // namespace kestrovan::desktop
