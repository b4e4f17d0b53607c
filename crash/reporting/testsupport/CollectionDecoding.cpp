/*
 * Each reader here turns a request into one call of decode_collection.py. A mode word comes first
 * ("header", "multipart", "statistics" or "query"), and the JSON the script prints is then copied
 * into the matching struct. All four go through runDecoder: runReaderScript runs the script and
 * parses its output, and a top-level "error" member becomes the caller's problem text, along with
 * tooLarge when the caller asks for it. Request bodies reach the script as the path of a TempFile,
 * which is removed when the reader returns. Header values, secrets, keys and targets go as
 * arguments. On a problem only problem and tooLarge are filled; every other field keeps its
 * default.
 */
#include "CollectionDecoding.h"

namespace crashsink {

namespace {

// Runs the decoder; its JSON, or a problem in `*problem` (and in `*tooLarge` whether the
// decoder stopped at a bound). Throws ReaderTrouble.
bool runDecoder(const std::vector<std::string>& arguments, JSONDocument& json, std::string* problem,
                bool* tooLarge = nullptr) {
    // False here means runReaderScript refused an argument containing a NUL byte, and it has
    // already set *problem. Other failures throw instead.
    if (!runReaderScript("decode_collection.py", arguments, json, problem)) return false;
    if (json.HasMember("error")) {
        *problem = json["error"].GetString();
        // The script marks a bound it stopped at with a "tooLarge" member; only the member's
        // presence counts.
        if (tooLarge) *tooLarge = json.HasMember("tooLarge");
        return false;
    }
    return true;
}

using JSONValue = JSONDocument::ValueType;

// A field the script answers with null, or with anything else that is not a string, becomes empty
// text. The length is passed along so embedded NULs are kept.
std::string text(const JSONValue& v) { return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : ""; }

// Each entry is a two-element [key, value] array. Order and duplicates are kept as sent, which
// field() relies on when it takes the first match.
Fields fieldsOf(const JSONValue& list) {
    Fields out;
    for (const auto& pair : list.GetArray()) out.emplace_back(text(pair[0]), text(pair[1]));
    return out;
}

// Two hex digits make one byte, so "6869" gives "hi". A lone final digit is dropped.
std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

std::optional<std::string> field(const Fields& fields, const std::string& name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

ZudHeader decodeZudHeader(const Request& request, const std::string& secret) {
    ZudHeader decoded;
    // The header name is matched without regard to case, as Request::header does.
    const auto value = request.header("Zud-header");
    if (!value) {
        decoded.problem = "no Zud-header";
        return decoded;
    }
    JSONDocument json;
    // The secret goes as the last argument; the script uses it to check "sign".
    if (!runDecoder({"header", *value, secret}, json, &decoded.problem)) return decoded;
    decoded.fields = fieldsOf(json["fields"]);
    decoded.sorted = json["sorted"].GetBool();
    decoded.signOk = json["signOk"].GetBool();
    decoded.escaped = json["escaped"].GetBool();
    return decoded;
}

FormParts decodeFormParts(const Request& request) {
    FormParts decoded;
    // The body goes through a file, not an argument, because a body may contain NUL bytes, which
    // runReaderScript refuses in arguments.
    TempFile body(request.body);
    JSONDocument json;
    // With no Content-Type header an empty text is passed, and the script reports its own problem.
    if (!runDecoder({"multipart", request.header("Content-Type").value_or(""), body.path()}, json, &decoded.problem,
                    &decoded.tooLarge))
        return decoded;
    for (const auto& part : json["parts"].GetArray()) {
        FormPart p;
        p.name = text(part["name"]);
        p.filename = text(part["filename"]);
        p.contentType = text(part["contentType"]);
        // Part bytes come back hex-encoded so binary content survives JSON.
        p.bytes = unhex(text(part["hex"]));
        if (part.HasMember("gunzipped")) p.gunzipped = text(part["gunzipped"]);
        p.tooLarge = part.HasMember("tooLarge");
        decoded.parts.push_back(std::move(p));
    }
    // Separate from each part's own flag: this one marks the whole form as past the expansion
    // bound.
    decoded.tooLarge = json.HasMember("tooLarge");
    return decoded;
}

StatisticsBody decodeStatisticsBody(const Request& request, const std::string& keyHex) {
    StatisticsBody decoded;
    TempFile body(request.body);
    JSONDocument json;
    // keyHex is passed as it is, already in hex.
    if (!runDecoder({"statistics", body.path(), keyHex}, json, &decoded.problem, &decoded.tooLarge))
        return decoded;
    decoded.cipherLength = json["cipherLength"].GetUint64();
    decoded.compressedLength = json["compressedLength"].GetUint64();
    decoded.text = text(json["text"]);
    return decoded;
}

StatisticsQuery decodeStatisticsQuery(const Request& request) {
    StatisticsQuery decoded;
    JSONDocument json;
    // The target still holds the query string, in the client's own order, which the script needs
    // to judge inKeyOrder and chk.
    if (!runDecoder({"query", request.target}, json, &decoded.problem)) return decoded;
    decoded.fields = fieldsOf(json["fields"]);
    decoded.inKeyOrder = json["inKeyOrder"].GetBool();
    decoded.chkOk = json["chkOk"].GetBool();
    return decoded;
}

}  // namespace crashsink
