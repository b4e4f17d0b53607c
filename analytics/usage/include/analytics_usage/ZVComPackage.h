#pragma once
// Turns rows loaded from the usage store into the body of one upload,
// {"header": {...}, "content": {"analytics": {...}}}, and keeps the application's previous
// version and the date of the version change that every header carries (settings
// "ZVAppPreVersion" and "ZVAppPreVersionDate", or the imprint's "pr_ve" and "ud_da").
// Class operations only, any thread; it reads no table itself. Inputs are Values: arrays of
// row dictionaries as the store loads them, dictionaries, or Null for an absent part.

#include <span>
#include <string>

#include <analytics_usage/ZVStoredEvent.h>
#include <platform_runtime/Value.h>

struct ZVComPackage {
    // The body, or Null when no part yields content.
    static Value packageWithErrors(const Value& errors, const Value& events, const Value& sessions,
                                   const Value& threePartiesData, const Value& profileData, const Value& gameData,
                                   const Value& abExperimentData, const Value& extHeadersData,
                                   const Value& sessionStarts);
    // The same with the events as the store's rows.
    static Value packageWithErrors(const Value& errors, std::span<const ZVStoredEvent> events, const Value& sessions,
                                   const Value& threePartiesData, const Value& profileData, const Value& gameData,
                                   const Value& abExperimentData, const Value& extHeadersData,
                                   const Value& sessionStarts);
    // {"content": {"analytics": {}}, "header": the headers plus the extra ones}.
    static Value packageMetadataWithExtHeadersData(const Value& extHeadersData);

    // The error objects (Null for no rows); an unparsable context is skipped with a warning.
    static Value buildErrors(const Value& rows);
    // {"ekv": [...], "gkv": [...]} (Null for no rows): one {session id: [records]} object per
    // session, in the order in which the sessions first appear in the rows.
    static Value buildEvents(const Value& rows);
    static Value buildEvents(std::span<const ZVStoredEvent> rows);
    // {"sessions": [...]} or {} (Null for no rows).
    static Value buildSessions(const Value& rows);
    // {"sessions": [...]} or {} (Null unless a non-empty list).
    static Value buildSessionStarts(const Value& rows);
    static Value buildHeaders();

    static std::string preVersionString();
    static std::string preVersionDateString();
    // Today's local date as "yyyy-MM-dd".
    static std::string generateNewPreVersionDate();
    static std::string preVersionStringInLocal();
    static std::string preVersionDateStringInLocal();
    // An empty value is not stored.
    static void setPreVersionStringInLocal(const std::string& version);
    static void setPreVersionDateStringInLocal(const std::string& date);
    static std::string preVersionStringInImprint();
    static std::string preVersionDateStringInImprint();
};
