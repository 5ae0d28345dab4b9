// main() of the Windows test program. GoogleTest's own printer also hands
// every failure to OutputDebugStringA, which raises an exception that Wine
// running on qemu cannot deliver, so the first failure would end the run.
// Here failures are printed to standard output only; everything else still
// goes through GoogleTest's printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// Wraps GoogleTest's default printer and owns it: each event it overrides goes to that printer,
// except test part results, which it prints to standard output itself.
class StdoutOnlyPrinter : public testing::TestEventListener {
 public:
  explicit StdoutOnlyPrinter(testing::TestEventListener* printer) : printer_(printer) {}

  void OnTestPartResult(const testing::TestPartResult& result) override {
    // Successful parts print nothing, as with GoogleTest's printer.
    if (result.type() == testing::TestPartResult::kSuccess) return;
    // Every part that is neither a success nor a skip is reported as a failure.
    const char* kind = result.type() == testing::TestPartResult::kSkip ? "Skipped" : "Failure";
    // The file name can be null, for instance for failures not tied to a source line.
    std::printf("%s:%d: %s\n%s\n", result.file_name() ? result.file_name() : "unknown file",
                result.line_number(), kind, result.message());
    // Flushed at once so each report reaches standard output as soon as it is made.
    std::fflush(stdout);
  }

  void OnTestProgramStart(const testing::UnitTest& u) override { printer_->OnTestProgramStart(u); }
  void OnTestIterationStart(const testing::UnitTest& u, int i) override {
    printer_->OnTestIterationStart(u, i);
  }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override {
    printer_->OnEnvironmentsSetUpStart(u);
  }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override {
    printer_->OnEnvironmentsSetUpEnd(u);
  }
  void OnTestSuiteStart(const testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
  // The older test-case events are forwarded as well as the test-suite ones, so the wrapped
  // printer gets whichever it uses.
  void OnTestCaseStart(const testing::TestCase& s) override { printer_->OnTestCaseStart(s); }
  void OnTestStart(const testing::TestInfo& t) override { printer_->OnTestStart(t); }
  void OnTestDisabled(const testing::TestInfo& t) override { printer_->OnTestDisabled(t); }
  void OnTestEnd(const testing::TestInfo& t) override { printer_->OnTestEnd(t); }
  void OnTestSuiteEnd(const testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
  void OnTestCaseEnd(const testing::TestCase& s) override { printer_->OnTestCaseEnd(s); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override {
    printer_->OnEnvironmentsTearDownStart(u);
  }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override {
    printer_->OnEnvironmentsTearDownEnd(u);
  }
  void OnTestIterationEnd(const testing::UnitTest& u, int i) override {
    printer_->OnTestIterationEnd(u, i);
  }
  void OnTestProgramEnd(const testing::UnitTest& u) override { printer_->OnTestProgramEnd(u); }

 private:
  // Owns the printer taken out of the listener list.
  std::unique_ptr<testing::TestEventListener> printer_;
};

}  // namespace

int main(int argc, char** argv) {
  // Parses and removes GoogleMock's and GoogleTest's flags from argc and argv.
  testing::InitGoogleMock(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  // Release takes the default printer out of the list, so it gets events only through the wrapper;
  // the list takes ownership of the wrapper.
  listeners.Append(new StdoutOnlyPrinter(listeners.Release(listeners.default_result_printer())));
  return RUN_ALL_TESTS();
}
