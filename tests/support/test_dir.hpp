/*
 * Gives a test a folder on the real disk for as long as its TestDir object lives, and moves whole
 * files in and out as raw bytes.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace corvanta::testing {

// A fresh folder under the system's temporary folder, removed when the test ends.
class TestDir {
  public:
    TestDir() {
        std::random_device random;
        m_path =
            std::filesystem::temp_directory_path() / ("corvanta-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TestDir() {
        // Taking an error code keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // The stream creates the file but no folders, so these come first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace corvanta::testing
