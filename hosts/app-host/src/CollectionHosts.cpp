#include <app_host/CollectionHosts.h>

#include <cstdlib>

void pointCollectionHostsAt(const std::string& hostAndPort) {
    // Each kit keeps a domestic and an international host (analytics: a primary and a
    // secondary); both go to the one collector.
    const std::string pair = hostAndPort + "," + hostAndPort;
    for (const char* variable :
         {"ZAVEZ_COLLECTION_HOSTS", "ZUD_APM_HOSTS", "ZUD_STATISTICS_HOSTS", "ZUD_CRASH_UPLOAD_HOSTS"})
        setenv(variable, pair.c_str(), 1);
}
