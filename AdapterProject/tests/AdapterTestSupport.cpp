// The adapter tests' shared environment (see AdapterTestSupport.h).
#include "AdapterProject/tests/AdapterTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace adapter_test {

namespace {
const char* const kVariables[] = {"TOLVANEST_COM_REGISTRY", "TOLVANEST_STANDIN_JOURNAL",
                                  "TOLVANEST_ALLOWED_ORIGINS", "TOLVANEST_STANDIN_FAIL",
                                  "TOLVANEST_STANDIN_FAIL_CREATE"};
}

AdapterEnvironment::AdapterEnvironment(const tolvanest_test::TestInstallation& installation)
    : registry_(installation.root() + "/ComRegistry.ini"),
      journal_(installation.root() + "/journal.txt"),
      allowList_(installation.root() + "/AllowedOrigins.txt"),
      saved_(std::make_unique<std::vector<Saved>>())
{
    for (const char* name : kVariables) {
        const char* value = getenv(name);
        saved_->push_back({name, value != nullptr, value ? value : ""});
        unsetenv(name);
    }
    writeRegistry("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" STANDIN_COMPONENT_LIBRARY "\n");
    writeAllowList(std::string("# test pages\n") + kAllowedOrigin + "\n");
    set("TOLVANEST_COM_REGISTRY", registry_);
    set("TOLVANEST_STANDIN_JOURNAL", journal_);
    set("TOLVANEST_ALLOWED_ORIGINS", allowList_);
}

AdapterEnvironment::~AdapterEnvironment()
{
    for (const Saved& saved : *saved_) {
        if (saved.wasSet)
            setenv(saved.name.c_str(), saved.value.c_str(), 1);
        else
            unsetenv(saved.name.c_str());
    }
}

void AdapterEnvironment::set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void AdapterEnvironment::writeRegistry(const std::string& text)
{
    tolvanest_test::TestInstallation::writeFile(registry_, text);
    chmod(registry_.c_str(), 0600);
}

void AdapterEnvironment::writeAllowList(const std::string& text, mode_t mode)
{
    tolvanest_test::TestInstallation::writeFile(allowList_, text);
    chmod(allowList_.c_str(), mode);
}

void AdapterEnvironment::failCreation(const std::string& stage)
{
    if (stage.empty())
        unsetenv("TOLVANEST_STANDIN_FAIL_CREATE");
    else
        set("TOLVANEST_STANDIN_FAIL_CREATE", stage);
}

std::string AdapterEnvironment::journal() const { return tolvanest_test::TestInstallation::readFile(journal_); }

JsonMapPtr requestMap(const std::string& json) { return JsonMapPtr(parseJsonMap(json.c_str())); }

}  // namespace adapter_test
