/*
 * Turns a recipe, a short text with one statement a line, into a Recipe holding the model's name,
 * scale, halo and an ordered list of networks. readRecipe loads the file under a size limit and
 * hands the text to parseRecipe, which splits each line into words and lets parseKeys check the
 * key=value part. The model statement has to come before the networks, and at least one network
 * must follow. Errors found in a statement carry the origin and line number.
 */
#include "recipe.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "modelc_error.h"

namespace modelc {

namespace {

constexpr size_t kMaxRecipeBytes = 64 * 1024;

// Runs of blanks count as one separator, and a CR at the end of the line is dropped with them, so
// files with CRLF line ends parse alike.
std::vector<std::string> splitBlanks(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    std::string t;
    while (in >> t) tokens.push_back(t);
    return tokens;
}

// The whole text must be a number: "2x", "+2", an empty value and anything that overflows int are
// refused.
bool parseInt(const std::string& s, int& out) {
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// key=value tokens after the first two; every key must be one the statement knows.
std::map<std::string, int> parseKeys(const std::vector<std::string>& tokens,
                                     const std::vector<std::string>& known, const std::string& where) {
    std::map<std::string, int> keys;
    // Words 0 and 1 are the statement and its argument, so callers must pass both in front.
    for (size_t i = 2; i < tokens.size(); ++i) {
        auto eq = tokens[i].find('=');
        if (eq == std::string::npos)
            throw ModelcError(where + ": expected key=value, found '" + tokens[i] + "'");
        std::string key = tokens[i].substr(0, eq);
        bool ok = false;
        for (const auto& k : known) ok = ok || k == key;
        if (!ok) throw ModelcError(where + ": unknown key '" + key + "'");
        int v = 0;
        if (!parseInt(tokens[i].substr(eq + 1), v))
            throw ModelcError(where + ": '" + key + "' is not a number");
        if (keys.count(key)) throw ModelcError(where + ": '" + key + "' given twice");
        keys[key] = v;
    }
    return keys;
}

// A weights path must stay inside its folder: relative, no "..", no empty parts.
bool safeRelativePath(const std::string& p) {
    if (p.empty() || p[0] == '/') return false;
    std::istringstream in(p);
    std::string part;
    while (std::getline(in, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    // getline yields no empty part after a final slash: "a/" gives just "a", so the loop alone
    // would accept it.
    return p.back() != '/';
}

// Letters, digits, '_' and '-' only, 1 to 64 of them, so a name holds neither dots nor slashes.
bool validName(const std::string& n) {
    if (n.empty() || n.size() > 64) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

}  // namespace

Recipe parseRecipe(const std::string& text, const std::string& origin) {
    Recipe r;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool haveModel = false;
    while (std::getline(in, line)) {
        ++lineNo;
        auto tokens = splitBlanks(line);
        // '#' starts a comment only as a line's first word character; after a statement it is read
        // as a key and refused.
        if (tokens.empty() || tokens[0][0] == '#') continue;
        std::string where = origin + ":" + std::to_string(lineNo);
        if (tokens.size() < 2) throw ModelcError(where + ": '" + tokens[0] + "' needs an argument");
        const std::string& what = tokens[0];
        if (what == "model") {
            if (haveModel) throw ModelcError(where + ": a second 'model' statement");
            if (!validName(tokens[1])) throw ModelcError(where + ": invalid model name '" + tokens[1] + "'");
            auto keys = parseKeys(tokens, {"scale", "halo"}, where);
            if (!keys.count("scale")) throw ModelcError(where + ": 'model' needs scale=");
            r.name = tokens[1];
            r.scale = keys["scale"];
            r.halo = keys.count("halo") ? keys["halo"] : 0;
            if (r.scale != 1 && r.scale != 2 && r.scale != 4 && r.scale != 8)
                throw ModelcError(where + ": scale must be 1, 2, 4 or 8");
            if (r.halo < 0 || r.halo > 512) throw ModelcError(where + ": halo must be 0 to 512");
            haveModel = true;
            continue;
        }
        if (!haveModel) throw ModelcError(where + ": the first statement must be 'model'");
        NetStep step;
        if (what == "anime4k") {
            step.kind = NetKind::Anime4k;
            // The list of known keys is empty, so the call is made only to refuse further words.
            parseKeys(tokens, {}, where);
        } else if (what == "net" || what == "trained") {
            step.kind = what == "net" ? NetKind::Published : NetKind::Trained;
            std::vector<std::string> rest;
            for (const auto& t : tokens) {
                // This word is taken out before parseKeys sees it, because its value is not a
                // number. The statement and the path stay at the front of rest, where parseKeys
                // expects them.
                if (t == "residual=nearest")
                    step.residualNearest = true;
                else
                    rest.push_back(t);
            }
            auto keys = parseKeys(rest, {"pad", "align"}, where);
            step.pad = keys.count("pad") ? keys["pad"] : 0;
            step.align = keys.count("align") ? keys["align"] : 1;
            if (step.pad < 0 || step.pad > 256) throw ModelcError(where + ": pad must be 0 to 256");
            if (step.align < 1 || step.align > 64) throw ModelcError(where + ": align must be 1 to 64");
        } else {
            throw ModelcError(where + ": unknown statement '" + what + "'");
        }
        // One check covers all kinds of network, after their own keys have been read.
        if (!safeRelativePath(tokens[1]))
            throw ModelcError(where + ": path '" + tokens[1] +
                              "' must be relative and stay in its folder");
        step.path = tokens[1];
        r.steps.push_back(step);
    }
    if (!haveModel) throw ModelcError(origin + ": no 'model' statement");
    if (r.steps.empty()) throw ModelcError(origin + ": no network");
    return r;
}

Recipe readRecipe(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw ModelcError(path + ": cannot open recipe");
    std::string text;
    char buf[4096];
    // The last read usually comes up short and fails, yet still delivers bytes; testing gcount
    // keeps that final piece.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        text.append(buf, static_cast<size_t>(f.gcount()));
        // Checked per chunk, so an oversized file is given up early instead of being read whole.
        // Exactly 65536 bytes are still accepted.
        if (text.size() > kMaxRecipeBytes) throw ModelcError(path + ": recipe larger than 64 KiB");
    }
    return parseRecipe(text, path);
}

}  // namespace modelc
