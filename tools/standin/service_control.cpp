// The control listener: the scenario, authorization requests, fault rules, and what the
// service recorded (requests and TLS connections). Loopback only; see README.md.
#include "service.h"

#include <algorithm>

#include "helpers.h"
#include "scenario.h"

namespace standin {

// Merges a patch into the scenario, all or nothing. The new scenario and the fault rules are first
// built in locals, and a failed check returns false with err set while scenario_, faults_ and
// nextFaultId_ stay as they were. Takes mu_ itself, so callers enter without holding it.
bool Service::patchScenario(const json& patch, std::string& err) {
  if (!patch.is_object()) {
    err = "a scenario patch is a JSON object";
    return false;
  }
  // "faults" is not part of the scenario: its rules are appended to faults_, so it is cut out of
  // the copy before the merge. A single rule may come without its array.
  json rest = patch;
  json faults = rest.contains("faults") ? rest["faults"] : json::array();
  rest.erase("faults");
  if (!faults.is_array()) faults = json::array({faults});

  std::lock_guard lock(mu_);
  json candidate = scenario_;
  // JSON merge patch semantics: members missing from the patch keep their value, objects merge
  // recursively, arrays are replaced whole and a null removes the member. completeScenario then
  // has to accept the merged result.
  candidate.merge_patch(rest);
  if (!completeScenario(candidate, err)) return false;
  std::vector<FaultRule> rules;
  for (const json& f : faults) {
    FaultRule r;
    if (!parseFault(f, opt_.hosts, r, err)) return false;
    rules.push_back(std::move(r));
  }
  scenario_ = std::move(candidate);
  // Ids are handed out only once all rules have parsed. With nextFaultId_ at 5, two rules get 5
  // and 6 and the counter ends at 7.
  for (FaultRule& r : rules) {
    r.id = nextFaultId_++;
    faults_.push_back(std::move(r));
  }
  return true;
}

// Registers the control routes on c. The handlers keep this, so the Service must outlive the
// server's use of them. The helper lambdas are captured by value because they are locals that end
// with this function.
void Service::installControl(httplib::Server& c) {
  auto answer = [](httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dumpJson(body, 2) + "\n", "application/json");
  };
  auto bad = [answer](httplib::Response& res, const std::string& err) { answer(res, 400, json{{"error", err}}); };
  // An empty body counts as {}. Parsing runs with exceptions off, so broken JSON comes back as a
  // discarded value that each caller has to test for.
  auto body = [](const httplib::Request& req) {
    return req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
  };

  c.Get("/health", [answer](const httplib::Request&, httplib::Response& res) { answer(res, 200, json{{"ok", true}}); });

  c.Get("/scenario", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    answer(res, 200, scenario_);
  });
  c.Post("/scenario", [this, answer, bad, body](const httplib::Request& req, httplib::Response& res) {
    std::string err;
    json patch = body(req);
    if (patch.is_discarded()) return bad(res, "the body is not JSON");
    if (!patchScenario(patch, err)) return bad(res, err);
    std::lock_guard lock(mu_);
    answer(res, 200, scenario_);
  });
  // Replaces the scenario instead of patching the current one: the patch is merged over the
  // defaults, so an empty body gives the plain defaults. Fault rules already installed stay, and
  // those in the patch are added to them.
  c.Put("/scenario", [this, answer, bad, body](const httplib::Request& req, httplib::Response& res) {
    json patch = body(req);
    if (patch.is_discarded()) return bad(res, "the body is not JSON");
    json previous;
    {
      // The lock covers only this block because patchScenario takes mu_ itself.
      std::lock_guard lock(mu_);
      previous = scenario_;
      scenario_ = defaultScenario();
      std::string ignored;
      completeScenario(scenario_, ignored);
    }
    std::string err;
    if (!patchScenario(patch, err)) {
      std::lock_guard lock(mu_);
      // The defaults are already in place when the patch is refused, so the saved scenario is put
      // back.
      scenario_ = previous;
      return bad(res, err);
    }
    std::lock_guard lock(mu_);
    answer(res, 200, scenario_);
  });
  c.Post("/reset", [this, answer](const httplib::Request&, httplib::Response& res) {
    reset();
    answer(res, 200, json{{"ok", true}});
  });

  c.Get("/requests", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json list = json::array();
    // Each id in pendingOrder_ needs its entry in pending_, since at() throws on a missing one.
    for (const std::string& id : pendingOrder_) list.push_back(pendingJson(pending_.at(id)));
    answer(res, 200, list);
  });

  // Picks the request a control call names by "request_id" or "user_code", or else the
  // newest one still waiting.
  auto pick = [this, body](const httplib::Request& req, std::string& err) -> Pending* {
    // The result points into pending_, so the caller takes mu_ before calling and keeps it until
    // done with the pointer.
    json b = body(req);
    if (b.is_discarded() || !b.is_object()) {
      err = "the body is not a JSON object";
      return nullptr;
    }
    std::string id, code;
    stringMember(b, "request_id", id);
    stringMember(b, "user_code", code);
    // pendingOrder_ is walked from the back, where the newest request is.
    for (auto it = pendingOrder_.rbegin(); it != pendingOrder_.rend(); ++it) {
      Pending& p = pending_.at(*it);
      // request_id wins over user_code when both are given. A request named by either is returned
      // in whatever state it is, so callers check the state themselves; only the unnamed case
      // skips settled and expired ones.
      if (!id.empty() ? p.id == id : !code.empty() ? p.userCode == code : p.state == "pending" && !expired(p))
        return &p;
    }
    err = "no such authorization request";
    return nullptr;
  };
  for (const char* verb : {"approve", "refuse"}) {
    const bool approve = std::string(verb) == "approve";
    c.Post(std::string("/") + verb, [this, answer, pick, approve](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      std::string err;
      Pending* p = pick(req, err);
      if (!p) return answer(res, 404, json{{"error", err}});
      // A named request may already be settled or expired. That is a 409 with its current state,
      // unlike the 404 for one that was not found.
      if (p->state != "pending" || expired(*p))
        return answer(res, 409, json{{"error", "the request is no longer waiting"}, {"request", pendingJson(*p)}});
      p->state = approve ? "approved" : "refused";
      answer(res, 200, pendingJson(*p));
    });
  }
  c.Post("/expire", [this, answer, pick](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    std::string err;
    Pending* p = pick(req, err);
    if (!p) return answer(res, 404, json{{"error", err}});
    // Moves only the deadline and leaves state alone. Unlike approve and refuse, this also accepts
    // a named request that is already settled.
    p->expires = SysClock::now();
    answer(res, 200, pendingJson(*p));
  });
  c.Post("/expire-tokens", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // The tokens stay in the map, and bearerValid refuses them because it wants the time to be
    // strictly before expires. The count returned includes tokens that had expired earlier.
    for (auto& [token, t] : tokens_) t.expires = SysClock::now();
    answer(res, 200, json{{"expired", tokens_.size()}});
  });

  c.Get("/faults", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json list = json::array();
    for (const FaultRule& f : faults_) list.push_back(f.toJson());
    answer(res, 200, list);
  });
  c.Post("/faults", [this, answer, bad, body](const httplib::Request& req, httplib::Response& res) {
    json rules = body(req);
    if (rules.is_discarded()) return bad(res, "the body is not JSON");
    if (!rules.is_array()) rules = json::array({rules});
    std::lock_guard lock(mu_);
    // All rules are parsed before one is installed, so a bad rule in the list leaves faults_
    // unchanged.
    std::vector<FaultRule> parsed;
    for (const json& r : rules) {
      FaultRule f;
      std::string err;
      if (!parseFault(r, opt_.hosts, f, err)) return bad(res, err);
      parsed.push_back(std::move(f));
    }
    json ids = json::array();
    for (FaultRule& f : parsed) {
      f.id = nextFaultId_++;
      ids.push_back(f.id);
      faults_.push_back(std::move(f));
    }
    answer(res, 200, json{{"ids", ids}});
  });
  c.Delete("/faults", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // nextFaultId_ is not reset here, so an id from before the clear does not come to mean a newer
    // rule.
    faults_.clear();
    answer(res, 200, json{{"ok", true}});
  });
  c.Delete(R"(/faults/(\d+))", [this, answer](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const int64_t id = std::stoll(req.matches[1].str());
    auto it = std::find_if(faults_.begin(), faults_.end(), [id](const FaultRule& f) { return f.id == id; });
    if (it == faults_.end()) return answer(res, 404, json{{"error", "no such fault"}});
    faults_.erase(it);
    answer(res, 200, json{{"ok", true}});
  });

  c.Get("/log", [this, answer](const httplib::Request& req, httplib::Response& res) {
    const int64_t since = decimal(req.get_param_value("since")).value_or(0);
    std::lock_guard lock(mu_);
    json list = json::array();
    for (const LogEntry& e : log_) {
      // Strictly greater, so a client passes the last seq it has seen: since=7 lists from 8 on.
      if (e.entry["seq"].get<int64_t>() <= since) continue;
      json item = e.entry;
      // The sent count is kept outside the entry's JSON, so its value at this moment is added to a
      // copy and the stored entry stays unchanged.
      item["sent"] = e.sent->load();
      list.push_back(std::move(item));
    }
    answer(res, 200, list);
  });
  c.Delete("/log", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    log_.clear();
    answer(res, 200, json{{"ok", true}});
  });

  c.Get("/connections", [this, answer](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, connections_.list());
  });
  c.Delete("/connections", [this, answer](const httplib::Request&, httplib::Response& res) {
    connections_.clear();
    answer(res, 200, json{{"ok", true}});
  });

  // The scenario, requests, tokens, faults and log figures are read under one lock, so they
  // describe the same moment. "tokens" counts expired ones too.
  c.Get("/state", [this, answer](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json requests = json::array();
    for (const std::string& id : pendingOrder_) requests.push_back(pendingJson(pending_.at(id)));
    json faults = json::array();
    for (const FaultRule& f : faults_) faults.push_back(f.toJson());
    answer(res, 200,
           json{{"scenario", scenario_},
                {"requests", requests},
                {"tokens", tokens_.size()},
                {"phone_failures", phoneFailures_},
                {"faults", faults},
                {"log_size", log_.size()},
                {"connections", connections_.list().size()},
                {"next_log_seq", nextLogSeq_}});
  });
}

}  // namespace standin
