// The German texts of the host's file tools (see tool_texts.h). Every text the
// tools show passes through Tr() and has its row here.
#include "host/qavhost/tool_texts.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/human.h"

namespace qavhost {
namespace {

// One row of the table, looked up by its English text.
struct Text {
  // A string_view, so the comparison in GermanText compares characters rather than pointers: a
  // caller's own copy of a text finds its row just as the literal does.
  std::string_view english;
  // Kept as a C string because GermanText and Word hand it on as const char*; the literals are
  // static, so the returned pointer stays valid for the whole run.
  const char* german;
};

// Matching is exact and case-sensitive, so "Folder" and "folder", or "At most" and "at most", each
// need their own row even where the German is the same, and a text must match byte for byte,
// trailing full stop included: "Not found" and "Not found." are different keys. The lookup is a
// linear scan, so the order of the rows does not change any result; with a duplicated English
// text, the first row wins.
constexpr Text kTexts[] = {
    {"(none)", "(keine)"},
    {"(other)", "(andere)"},
    {"A file of this name exists already.", "Eine Datei dieses Namens gibt es schon."},
    {"A folder of this name exists already.", "Einen Ordner dieses Namens gibt es schon."},
    {"At most", "Höchstens"},
    {"Back", "Zurück"},
    {"Bad address", "Ungültige Adresse"},
    {"Bad file address.", "Ungültige Dateiadresse."},
    {"By age of last change", "Nach Alter der letzten Änderung"},
    {"By extension (top 20 by size)", "Nach Endung (die 20 größten)"},
    {"By owner", "Nach Eigentümer"},
    {"Changed", "Geändert"},
    {"Command line", "Befehlszeile"},
    {"Delete Inhibit", "Löschen verhindern"},
    {"Done in", "Fertig in"},
    {"Download", "Herunterladen"},
    {"Extension", "Endung"},
    {"FIFOs, devices and sockets (not opened)", "FIFOs, Geräte und Sockets (nicht geöffnet)"},
    {"File", "Datei"},
    {"File names", "Dateinamen"},
    {"File search", "Dateisuche"},
    {"Files", "Dateien"},
    {"Files are read only.", "Dateien sind nur lesbar."},
    {"Files are served to administrators only.", "Dateien gibt es nur für Administratoren."},
    {"Filter", "Filter"},
    {"Folder", "Ordner"},
    {"Folders", "Ordner"},
    {"Folders on other file systems (not entered)",
     "Ordner auf anderen Dateisystemen (nicht betreten)"},
    {"Folders too deep (not entered)", "Zu tief liegende Ordner (nicht betreten)"},
    {"Give a text of 1 to 1024 bytes to search for.",
     "Geben Sie einen Suchtext von 1 bis 1024 Bytes an."},
    {"Inventory", "Bestandsaufnahme"},
    {"Match case", "Groß- und Kleinschreibung beachten"},
    {"Name", "Name"},
    {"Newer lines", "Neuere Zeilen"},
    {"No file rights.", "Keine Dateirechte."},
    {"No file was chosen.", "Es wurde keine Datei gewählt."},
    {"No lines.", "Keine Zeilen."},
    {"Not allowed", "Nicht erlaubt"},
    {"Not available", "Nicht verfügbar"},
    {"Not found", "Nicht gefunden"},
    {"Not replaced: the file's attribute", "Nicht ersetzt: das Attribut der Datei"},
    {"Not replaced: the file's attributes cannot be read from the daemon.",
     "Nicht ersetzt: die Attribute der Datei sind vom Dienst nicht zu lesen."},
    {"Older lines", "Ältere Zeilen"},
    {"Only regular files are served, and never through a symbolic link.",
     "Es werden nur gewöhnliche Dateien geliefert, und nie über einen symbolischen Link."},
    {"Only regular files are shown.", "Es werden nur gewöhnliche Dateien gezeigt."},
    {"Open descriptors", "Offene Deskriptoren"},
    {"Owner", "Eigentümer"},
    {"Page", "Seite"},
    {"Parent process", "Elternprozess"},
    {"Peak resident memory", "Höchster residenter Speicher"},
    {"Process", "Prozess"},
    {"Read Only", "Schreibgeschützt"},
    {"Replace existing files", "Vorhandene Dateien ersetzen"},
    {"Resident memory", "Residenter Speicher"},
    {"Result", "Ergebnis"},
    {"Search", "Suchen"},
    {"Search root", "Suchwurzel"},
    {"Share", "Anteil"},
    {"Show", "Zeigen"},
    {"Size", "Größe"},
    {"Size on disk", "Größe auf dem Datenträger"},
    {"Started", "Gestartet"},
    {"State", "Zustand"},
    {"Stored", "Gespeichert"},
    {"Summary", "Übersicht"},
    {"Symbolic links (not followed)", "Symbolische Links (nicht verfolgt)"},
    {"Text", "Text"},
    {"Text search", "Textsuche"},
    {"The 20 largest files", "Die 20 größten Dateien"},
    {"The 20 oldest files", "Die 20 ältesten Dateien"},
    {"The file could not be written.", "Die Datei konnte nicht geschrieben werden."},
    {"The file name pattern is not usable (at most 1024 bytes, no \"/\").",
     "Das Dateinamensmuster ist nicht brauchbar (höchstens 1024 Bytes, kein \"/\")."},
    {"The filter is longer than 256 bytes.", "Der Filter ist länger als 256 Bytes."},
    {"The inventory form is posted.", "Das Formular der Bestandsaufnahme wird gesendet (POST)."},
    {"The last lines first.", "Die letzten Zeilen zuerst."},
    {"The result limit was reached; the search stopped.",
     "Die Ergebnisgrenze ist erreicht; die Suche wurde beendet."},
    {"The search pattern is not usable (at most 1024 bytes, no \"/\").",
     "Das Suchmuster ist nicht brauchbar (höchstens 1024 Bytes, kein \"/\")."},
    {"The upload did not arrive whole.", "Das Hochladen kam nicht vollständig an."},
    {"The upload failed.", "Das Hochladen ist fehlgeschlagen."},
    {"The upload holds more files than the limit of",
     "Das Hochladen enthält mehr Dateien als die Grenze von"},
    {"The upload is larger than the limit of", "Das Hochladen ist größer als die Grenze von"},
    {"The volumes cannot be read from the daemon now; try again later.",
     "Die Volumes sind gerade nicht vom Dienst zu lesen; bitte später noch einmal versuchen."},
    {"The walk was stopped.", "Der Durchlauf wurde abgebrochen."},
    {"There is no such file.", "Diese Datei gibt es nicht."},
    {"There is no such folder.", "Diesen Ordner gibt es nicht."},
    {"There is no such process.", "Diesen Prozess gibt es nicht."},
    {"This folder is served for reading only.", "Dieser Ordner ist nur zum Lesen freigegeben."},
    {"This folder or file lies beneath no volume and no served folder.",
     "Dieser Ordner oder diese Datei liegt unter keinem Volume und keinem freigegebenen Ordner."},
    {"This name is not allowed for a file.", "Dieser Name ist für eine Datei nicht erlaubt."},
    {"Threads", "Threads"},
    {"Total size", "Gesamtgröße"},
    {"Unreadable folders", "Nicht lesbare Ordner"},
    {"Upload", "Hochladen"},
    {"Upload limit", "Grenze für das Hochladen"},
    {"Upload more files", "Weitere Dateien hochladen"},
    {"User IDs", "Benutzerkennungen"},
    {"Virtual memory", "Virtueller Speicher"},
    {"at most", "höchstens"},
    {"binary files skipped", "Binärdateien übersprungen"},
    {"bytes", "Bytes"},
    {"day", "Tag"},
    {"days", "Tage"},
    {"files", "Dateien"},
    {"files searched", "Dateien durchsucht"},
    {"folder", "Ordner"},
    {"folders", "Ordner"},
    {"hour", "Stunde"},
    {"hours", "Stunden"},
    {"is set.", "ist gesetzt."},
    {"lines are shown, at most", "Zeilen werden gezeigt, höchstens"},
    {"minute", "Minute"},
    {"minutes", "Minuten"},
    {"names are shown.", "Namen werden gezeigt."},
    {"names found", "Namen gefunden"},
    {"never", "nie"},
    {"nothing of it was kept.", "nichts davon wurde behalten."},
    {"of one file; binary files are skipped.", "je Datei; Binärdateien werden übersprungen."},
    {"older", "älter"},
    {"pattern", "Muster"},
    {"second", "Sekunde"},
    {"seconds", "Sekunden"},
    {"up to a day", "bis zu einem Tag"},
    {"up to a month", "bis zu einem Monat"},
    {"up to a week", "bis zu einer Woche"},
    {"up to a year", "bis zu einem Jahr"},
    {"with matches", "mit Treffern"},
};

}  // namespace

// Scans every row until one matches; with the table's size the cost of a call is a handful of
// short string comparisons. `english` must point to a NUL-terminated string, because the
// comparison reads it as one; Word below checks for null before it calls.
const char* GermanText(const char* english) {
  // Returns the first row whose English text equals `english` in every byte.
  for (const Text& t : kTexts)
    if (t.english == english) return t.german;
  // Falls back to the input itself, so a text without a row still shows, in English, and the
  // pointer returned is then the caller's own with the caller's lifetime.
  return english;
}

}  // namespace qavhost

// The host has no catalogue of the plug-in: the words of the figures come
// from the table above.
const char* zep::human::Word(const char* english, Language lang) {
  // Only German goes through the table; any other language, and a null text, return the argument
  // as given. Example: Word("days", kGerman) gives "Tage", while Word("days", another language)
  // gives "days", and a German text missing from the table also comes back in English.
  return lang == Language::kGerman && english != nullptr ? qavhost::GermanText(english) : english;
}
