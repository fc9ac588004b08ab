// The scenario: everything about the stand-in's world that a test may set — the account,
// its API keys and models, how authorizations behave, and what the channel and the route
// feed publish. Held as one JSON document and changed by JSON merge patches.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace standin {

nlohmann::json defaultScenario();

// Fills members a patch removed (or never had) from the defaults, and checks the types of
// everything the service reads. On false, `err` says what is wrong.
bool completeScenario(nlohmann::json& scenario, std::string& err);

// The key id as text, whatever JSON type the scenario gave it.
std::string keyIdText(const nlohmann::json& key);

// A key row as the key list shows it: the scenario's own members minus the stand-in's.
nlohmann::json keyRow(const nlohmann::json& key);

}  // namespace standin
