// `qv gate`: decision gates from the command line. A gate is a question an
// agent's pane puts to a person; the share keeps it (/api/gates) and types
// the answer into the asking pane. The verb opens one from this pane, lists,
// shows, answers and cancels them, calling only the share's gate routes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

// The body of POST /api/gates from the whole command line: the question is
// the first word after "ask", every "--option" adds the word after it, the
// first "--title" gives the title, "--text" anywhere allows a free answer.
nlohmann::json gateAskBody(const std::vector<std::string>& args, const std::string& pane);

// The body of an answer from the words after the gate id: a whole number n
// chooses option n-1 (the person counts from 1), with any further words as
// text; other words are all text.
nlohmann::json gateAnswerBody(const std::vector<std::string>& words);

// A share's gate record as the verb shows it: id, pane, title, question,
// options (null for none), status, answer, told, createdAt, answeredAt, in
// that order and always present.
nlohmann::ordered_json gateRow(const nlohmann::ordered_json& gate);

}  // namespace qv::cli
