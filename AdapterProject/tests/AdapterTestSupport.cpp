// The adapter tests' shared environment (see AdapterTestSupport.h).
#include "AdapterProject/tests/AdapterTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace adapter_test {

namespace {
// Every variable the environment sets or clears. Each is unset first, so values from the
// surrounding process cannot reach a test.
const char* const kVariables[] = {"TOLVANEST_COM_REGISTRY", "TOLVANEST_STANDIN_JOURNAL", "TOLVANEST_ALLOWED_ORIGINS",
                                  "TOLVANEST_STANDIN_FAIL", "TOLVANEST_STANDIN_FAIL_CREATE"};
}

AdapterEnvironment::AdapterEnvironment(const tolvanest_test::TestInstallation& installation)
    : registry_(installation.root() + "/ComRegistry.ini"),
      journal_(installation.root() + "/journal.txt"),
      allowList_(installation.root() + "/AllowedOrigins.txt")
{
    for (const char* name : kVariables)
        environment_.unset(name);
    // One registry line maps a CLSID to the component library path fixed at build time.
    writeRegistry("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" STANDIN_COMPONENT_LIBRARY "\n");
    writeAllowList(std::string("# test pages\n") + kAllowedOrigin + "\n");
    environment_.set("TOLVANEST_COM_REGISTRY", registry_);
    environment_.set("TOLVANEST_STANDIN_JOURNAL", journal_);
    environment_.set("TOLVANEST_ALLOWED_ORIGINS", allowList_);
}

void AdapterEnvironment::writeRegistry(const std::string& text)
{
    tolvanest_test::TestInstallation::writeFile(registry_, text);
    // The mode is set after writing, so the registry file ends up 0600.
    chmod(registry_.c_str(), 0600);
}

void AdapterEnvironment::writeAllowList(const std::string& text, mode_t mode)
{
    tolvanest_test::TestInstallation::writeFile(allowList_, text);
    chmod(allowList_.c_str(), mode);
}

// An empty stage unsets the variable rather than setting it to an empty value.
void AdapterEnvironment::failCreation(const std::string& stage)
{
    if (stage.empty())
        environment_.unset("TOLVANEST_STANDIN_FAIL_CREATE");
    else
        environment_.set("TOLVANEST_STANDIN_FAIL_CREATE", stage);
}

std::string AdapterEnvironment::journal() const { return tolvanest_test::TestInstallation::readFile(journal_); }

// The map that parseJsonMap returns is owned by the JsonMapPtr and freed with freeJsonMap; the
// pointer is null when the text does not parse.
JsonMapPtr requestMap(const std::string& json) { return JsonMapPtr(parseJsonMap(json.c_str())); }

}  // namespace adapter_test
