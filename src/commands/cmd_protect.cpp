/*
 * Turns per-path protection outcomes into the page's {path, ok, message} list. A success message
 * is the item's sentence followed by a note on what happened to the source. File sources get at
 * most one sentence, chosen by priority. Folder sources get one sentence per kind of leftover
 * found. The protect command decodes "paths" with the NUL check, runs items::protect, and fails as
 * a whole only when that call itself fails.
 */
#include "commands/cmd_protect.hpp"

#include "app/app.hpp"
#include "ops/wipe.hpp"

namespace qm::commands {

// Keys are written in the order path, ok, message, since ordered_json keeps insertion order.
nlohmann::ordered_json op_results_json(std::span<const OpResult> results) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : results) {
        nlohmann::ordered_json o;
        o["path"] = r.path;
        o["ok"] = r.ok;
        o["message"] = r.message;
        out.push_back(std::move(o));
    }
    return out;
}

// The same list as compact JSON text.
std::string serialize_op_results(std::span<const OpResult> results) { return op_results_json(results).dump(); }

namespace {

// For n other than 1 the count is put before `many`, which therefore starts with a space: n = 3
// gives "3 fichiers ...".
std::string plural(std::uint64_t n, const char* one, const std::string& many) {
    return n == 1 ? std::string(one) : std::to_string(n) + many;
}

// Only the first matching case speaks, in the order failed, changed, rewritten, replaced, linked.
// A file with both a failure and hard links gets only the failure sentence.
std::string file_note(const items::SourceWipe& w) {
    if (w.failed > 0) {
        // With no error recorded, the parentheses in the sentence stay empty.
        const std::string err = w.error ? w.error->text() : "";
        switch (w.stage) {
            case ops::WipeStage::Untouched:
                return " Le fichier d'origine n'a pas pu être effacé (" + err +
                       ") : il est resté intact à son emplacement.";
            case ops::WipeStage::PartlyOverwritten:
                return " L'effacement du fichier d'origine s'est interrompu (" + err +
                       ") : il est resté à son emplacement, en partie écrasé.";
            case ops::WipeStage::Emptied:
                return " Le fichier d'origine a été écrasé mais n'a pas pu être supprimé (" + err +
                       ") : un fichier vide reste à son emplacement.";
        }
    }
    // Reached only when nothing failed.
    if (w.changed > 0)
        return " Le fichier d'origine a été modifié pendant la protection : il est resté en place et le coffre en "
               "garde la version d'avant.";
    if (w.rewritten > 0)
        return " Le fichier d'origine a été modifié pendant son effacement : il a été conservé à son emplacement avec "
               "ce qui y a été écrit ; le reste de son contenu, déjà écrasé, est dans le coffre.";
    if (w.replaced > 0)
        return " Le fichier d'origine a été remplacé par un autre pendant son effacement (un enregistrement par un "
               "éditeur, par exemple) : ce nouveau fichier est resté intact à son emplacement ; le coffre garde la "
               "version d'avant.";
    if (w.linked > 0)
        return " Ce fichier avait d'autres noms (liens physiques) : seul ce nom a été supprimé, son contenu reste "
               "lisible sous les autres.";
    // A clean wipe adds nothing to the message.
    return "";
}

// Each kind of leftover adds its own sentence, each beginning with a space, so several can follow
// the item's sentence.
std::string folder_note(const items::SourceWipe& w) {
    std::string note;
    // Appended in two steps: GCC 12 warns of overlapping copies in " " + text (-Wrestrict).
    const auto add = [&note](const std::string& sentence) {
        note += ' ';
        note += sentence;
    };
    // The wording of the failure depends on the stage: Untouched says the files stayed intact, and
    // any other stage says they stayed in place, some of them partly overwritten.
    if (w.failed > 0)
        add(plural(w.failed, "Un fichier du dossier d'origine n'a pas pu être effacé",
                   " fichiers du dossier d'origine n'ont pas pu être effacés") +
            " (" + (w.error ? w.error->text() : "") + ") : " +
            (w.stage == ops::WipeStage::Untouched
                 ? (w.failed == 1 ? "il est resté intact en place." : "ils sont restés intacts en place.")
                 : (w.failed == 1 ? "il est resté en place, en partie écrasé."
                                  : "ils sont restés en place, certains en partie écrasés.")));
    if (w.rewritten > 0)
        add(plural(w.rewritten,
                   "Un fichier du dossier d'origine a été modifié pendant son effacement : il a été conservé en "
                   "place avec ce qui y a été écrit ; le reste de son contenu, déjà écrasé, est dans le coffre.",
                   " fichiers du dossier d'origine ont été modifiés pendant leur effacement : ils ont été conservés "
                   "en place avec ce qui y a été écrit ; le reste de leur contenu, déjà écrasé, est dans le coffre."));
    if (w.replaced > 0)
        add(plural(w.replaced,
                   "Un fichier du dossier d'origine a été remplacé par un autre pendant l'effacement : ce nouveau "
                   "fichier est resté intact en place.",
                   " fichiers du dossier d'origine ont été remplacés par d'autres pendant l'effacement : ces "
                   "nouveaux fichiers sont restés intacts en place."));
    if (w.linked > 0)
        add(plural(w.linked, "Un fichier avait d'autres noms (liens physiques) : seul son nom dans le dossier a été "
                             "supprimé, son contenu reste lisible sous les autres.",
                   " fichiers avaient d'autres noms (liens physiques) : seuls leurs noms dans le dossier ont été "
                   "supprimés, leur contenu reste lisible sous les autres."));
    // The sentence about a folder left in place appears when something was left out, when
    // something changed, or when nothing failed. A folder left in place only because of failed
    // files is covered by the failure sentence above.
    if (w.source_left && (w.left_out > 0 || w.changed > 0 || w.failed == 0)) {
        std::vector<std::string> why;
        if (w.left_out > 0)
            why.push_back("les liens, tubes, sockets et périphériques qu'il contenait sont restés en place (ils ne sont "
                          "pas dans le coffre)");
        // Also added when nothing was left out, so `why` always holds at least one reason and
        // why[0] exists.
        if (w.changed > 0 || w.left_out == 0)
            why.push_back("ce qui y a été ajouté ou modifié pendant la protection est resté en place");
        // Reasons are joined with " ; " and closed by one period.
        note += " Le dossier d'origine n'a pas été entièrement supprimé : " + why[0];
        for (std::size_t i = 1; i < why.size(); ++i) note += " ; " + why[i];
        note += ".";
    }
    return note;
}

}  // namespace

// The folder flag picks between the two wordings.
std::string source_wipe_note(const items::SourceWipe& w) { return w.folder ? folder_note(w) : file_note(w); }

std::string protected_message(const items::PathProtected& p) {
    return "« " + p.item.name + " » est sécurisé dans le coffre." + source_wipe_note(p.wipe);
}

// Outcomes and paths are paired by index, so `paths` must hold at least as many entries as
// `outcomes`. A failed outcome's error text becomes the message, with ok false.
std::vector<OpResult> op_results(const std::vector<std::string>& paths, std::vector<items::PathOutcome> outcomes,
                                 std::string (*message)(const items::PathProtected&)) {
    std::vector<OpResult> results;
    results.reserve(outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i])
            results.push_back(OpResult{paths[i], true, message(outcomes[i].value())});
        else
            results.push_back(OpResult{paths[i], false, std::move(outcomes[i]).error()});
    }
    return results;
}

// A path holding a NUL, or a missing "paths" key, refuses the whole command before any file is
// touched.
app::CommandResult protect(app::App& app, Args& args) {
    auto paths = args.paths("paths");
    if (!paths) return Err(std::move(paths).error());
    auto outcomes = items::protect(app, paths.value());
    if (!outcomes) return Err(std::move(outcomes).error());
    // Each path's own failure stays inside its entry, so the answer succeeds even when some paths
    // failed.
    return op_results_json(op_results(paths.value(), std::move(outcomes).value(), protected_message));
}

}  // namespace qm::commands
