#pragma once
// Helpers of the tests that run norvel-sunucu once per test in a directory
// of its own and read what it logged.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace baslangic_test {

// The log lines without their date prefix; every line must carry one.
inline std::vector<std::string> gunlukSatirlari(const std::string& stderrMetni) {
  static const std::regex kSatirOneki("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::vector<std::string> satirlar;
  std::istringstream akis(stderrMetni);
  std::string satir;
  while (std::getline(akis, satir)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(satir, m, kSatirOneki)) << "oneksiz satir: " << satir;
    satirlar.push_back(m.empty() ? satir : m.suffix().str());
  }
  return satirlar;
}

// An empty working directory for each test, named after the prefix, the
// process and the test, and removed again at the end of the test.
class DizinliTest : public ::testing::Test {
 protected:
  explicit DizinliTest(std::string onek) : onek_(std::move(onek)) {}

  void SetUp() override {
    dizin_ = std::filesystem::temp_directory_path() /
             (onek_ + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dizin_);
    std::filesystem::create_directories(dizin_);
  }
  void TearDown() override { std::filesystem::remove_all(dizin_); }

  std::filesystem::path dizin_;

 private:
  std::string onek_;
};

}  // namespace baslangic_test
