#pragma once
// Test helper: a catalogue server on loopback serving the bundled catalogue with the default
// options. Any thread; the server lives as long as the pointer (null, with a test failure, when
// it could not start).

#include <catalogue_server/CatalogueServer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BundledCatalogue.h"

namespace bundledcatalogue {

inline std::unique_ptr<CatalogueServer> startBundledServer() {
    CatalogueServer::Options options;
    options.root = kRoot;
    std::string error;
    auto server = CatalogueServer::start(options, &error);
    EXPECT_TRUE(server) << error;
    return server;
}

}  // namespace bundledcatalogue
