#include "cli/command_line.h"

#include <signal.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veldan {

namespace {

// The options that QGuiApplication and QApplication read from the command
// line; nullptr marks a switch.
constexpr struct {
    const char* name;
    const char* valueName;
} qtOptions[] = {
    {"platform", "name"},
    {"platformpluginpath", "path"},
    {"platformtheme", "name"},
    {"plugin", "name"},
    {"qwindowgeometry", "geometry"},
    {"qwindowicon", "icon"},
    {"qwindowtitle", "title"},
    {"session", "name"},
    {"display", "name"},
    {"geometry", "geometry"},
    {"style", "name"},
    {"stylesheet", "file"},
    {"reverse", nullptr},
    {"widgetcount", nullptr},
    {"nograb", nullptr},
    {"dograb", nullptr},
};

QString q(const char* text) { return QString::fromUtf8(text); }

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and exits.")};
    QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and exits.")};

    explicit Parser(const CommandLineProgram& program) {
        // Qt's own options are single-dash words (-platform), which would
        // otherwise read as a row of one-letter options.
        if (program.passesQtOptions) parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(q(program.summary));
        parser.addOption(help);
        parser.addOption(version);
        for (const CommandLineOption& o : program.options)
            parser.addOption(QCommandLineOption(q(o.name), q(o.description), o.valueName ? q(o.valueName) : QString()));
        if (program.passesQtOptions) {
            for (const auto& o : qtOptions) {
                QCommandLineOption option(q(o.name), QString(), o.valueName ? q(o.valueName) : QString());
                option.setFlags(QCommandLineOption::HiddenFromHelp);
                parser.addOption(option);
            }
        }
    }
};

// The argument as it was typed, for an option that Qt names without dashes.
std::string typedOption(const std::vector<std::string>& args, const QString& name) {
    const std::string wanted = name.toStdString();
    for (const std::string& arg : args) {
        const std::size_t start = arg.find_first_not_of('-');
        if (start == 0 || start == std::string::npos) continue;
        const std::string typed = arg.substr(0, arg.find('='));
        if (typed.substr(start) == wanted) return typed;
    }
    return (wanted.size() == 1 ? "-" : "--") + wanted;
}

}  // namespace

std::string versionNumber() {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(programVersion));
    return text;
}

CommandLine parseCommandLine(const CommandLineProgram& program, const std::vector<std::string>& args) {
    Parser p(program);
    QStringList list{q(program.name)};
    for (const std::string& arg : args) list << QString::fromLocal8Bit(arg.data(), static_cast<qsizetype>(arg.size()));

    CommandLine line;
    line.outcome = CommandLine::Outcome::error;
    if (!p.parser.parse(list)) {
        const QStringList unknown = p.parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            line.error = "unknown option '" + typedOption(args, unknown.constFirst()) + "'";
        } else {
            // Qt's own words: a value missing after an option, or one given
            // to a switch.
            line.error = p.parser.errorText().toStdString();
        }
        return line;
    }
    if (const QStringList extra = p.parser.positionalArguments(); !extra.isEmpty()) {
        line.error = "unexpected argument '" + extra.constFirst().toStdString() + "'";
        return line;
    }
    if (p.parser.isSet(p.help)) {
        line.outcome = CommandLine::Outcome::help;
        return line;
    }
    if (p.parser.isSet(p.version)) {
        line.outcome = CommandLine::Outcome::version;
        return line;
    }
    line.outcome = CommandLine::Outcome::run;
    // Qt lists the names in the order given and each option's values in the
    // same order: the n-th time a name comes, its n-th value.
    std::map<QString, qsizetype> seen;
    for (const QString& name : p.parser.optionNames()) {
        const CommandLineOption* option = nullptr;
        for (const CommandLineOption& o : program.options)
            if (name == q(o.name)) option = &o;
        if (!option) continue;  // Qt's own, or help and version
        std::string value;
        if (option->valueName) value = p.parser.values(name).value(seen[name]++).toStdString();
        line.given.emplace_back(option->name, value);
        line.values[option->name] = value;
    }
    return line;
}

std::string helpText(const CommandLineProgram& program) {
    Parser p(program);
    // Qt's usage line names the running executable; the rest is its layout.
    QString text = p.parser.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, firstLineEnd, QStringLiteral("Usage: %1 [options]").arg(q(program.name)));
    if (program.passesQtOptions)
        text += QStringLiteral("  Qt's own options (-platform, -style and the like) are taken as well.\n");
    text += QStringLiteral("\nExample:\n%1\n").arg(q(program.example));
    return text.toStdString();
}

std::string versionText(const CommandLineProgram& program) {
    return std::string(program.name) + " " + program.version +
           "\n" VELDAN_PROJECT_NAME " <" VELDAN_PROJECT_ADDRESS ">\n";
}

std::string helpHint(const CommandLineProgram& program) {
    return std::string("Try '") + program.name + " --help' for more information.";
}

bool printToStandardOutput(const std::string& text, const char* program) {
    // A closed pipe shows as EPIPE, not as the signal's death.
    ::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    if (std::fflush(stdout) == 0 && written) return true;
    if (errno == EPIPE) return true;
    const int why = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 why ? std::strerror(why) : "write failed");
    return false;
}

}  // namespace veldan
