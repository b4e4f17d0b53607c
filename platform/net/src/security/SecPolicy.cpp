/*
 * Builds the two policy kinds; an empty SSL host name is dropped, so it means no name check rather
 * than a check against an empty name.
 */
#include <platform_net/SecPolicy.h>

SecPolicyRef SecPolicyCreateBasicX509() {
    return std::make_shared<SecPolicy>(SecPolicy::Kind::BasicX509, false, std::nullopt);
}

SecPolicyRef SecPolicyCreateSSL(bool server, std::optional<std::string> hostname) {
    if (hostname && hostname->empty()) hostname.reset();
    return std::make_shared<SecPolicy>(SecPolicy::Kind::SSL, server, std::move(hostname));
}
