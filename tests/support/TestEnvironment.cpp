// Linked into every test program: sets the environment the tests expect before any test runs,
// whether the program is started by ctest or by hand. Values already set are kept.
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        ::setenv("PAVLUNE_TEST_LOGS", "1", 1);  // tests never write into the real log folders
        std::string_view list = PAVLUNE_TEST_ENV;  // "NAME=value" entries separated by '\n'
        while (!list.empty()) {
            const auto end = list.find('\n');
            const std::string_view entry = list.substr(0, end);
            const auto eq = entry.find('=');
            if (eq != std::string_view::npos) {
                ::setenv(std::string(entry.substr(0, eq)).c_str(), std::string(entry.substr(eq + 1)).c_str(), 0);
            }
            list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        }
    }
};

const TestEnvironment environment;

}  // namespace
