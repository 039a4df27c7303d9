/*
 * Reads every setting once from an INI file through QSettings, taking the two API keys from the
 * credential store first and falling back to clear-text entries of the same names. Each setter
 * updates its field, persists through storeValue or storeKey, and then emits its signal.
 * storeValue syncs the file at once and records the entries the file did not take; waitUntilStored
 * later turns those, a failed reset and the credential store's write outcome into sentences for
 * the user. Custom prompts pass through takeCustomQuickActions, which splits them by the limits;
 * prompts left out at creation are moved to a separate JSON file when it can be written.
 */
#include "appsettings.h"

#include "desktop/credentialstore.h"
#include "foundation/limits.h"
#include "foundation/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {
// The names of the settings in the settings file.
namespace Key {
const QString geminiModel = u"gemini_model"_s;
const QString openAIBaseURL = u"openai_base_url"_s;
const QString openAIModel = u"openai_model"_s;
const QString openAIOrganization = u"openai_organization"_s;
const QString openAIProject = u"openai_project"_s;
const QString currentProvider = u"current_provider"_s;
const QString shortcut = u"shortcut"_s;
const QString hasCompletedOnboarding = u"has_completed_onboarding"_s;
const QString customQuickActions = u"custom_quick_actions"_s;
const QString stabilityApiKey = u"stability_api_key"_s;
} // namespace Key
} // namespace

QString AppSettings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/Quillwright/Quillwright.conf"_s;
}

std::unique_ptr<AppSettings> AppSettings::createDefault()
{
    return std::make_unique<AppSettings>(defaultFilePath(), CredentialStore::createDefault());
}

// Returns nullopt for a missing key and for any non-scalar value such as a list. Text, byte arrays
// and numbers convert to text, so an entry stored as the integer 5 reads as "5".
std::optional<QString> AppSettings::readText(const QString &key) const
{
    const QVariant value = m_defaults.value(key);
    if (!value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return std::nullopt;
    }
}

AppSettings::AppSettings(const QString &filePath, std::unique_ptr<CredentialStore> credentials, QObject *parent)
    : QObject(parent)
    , m_defaults(filePath, QSettings::IniFormat)
    , m_credentials(std::move(credentials))
{
    // Both keyring entries are asked for in one call, bounded by the read timeout. A name missing
    // from the result falls back to the clear-text settings entry, and then to an empty key.
    const QHash<QString, QString> keys =
        m_credentials->readAll({geminiKeyName, openAIKeyName}, Limits::keyringReadTimeout);

    m_geminiApiKey =
        keys.contains(geminiKeyName) ? keys.value(geminiKeyName) : readText(geminiKeyName).value_or(QString());
    // An unknown stored model name makes fromRawValue return nullopt, and the model falls back to
    // twoflash. A missing entry goes through the same lookup with the default name.
    m_geminiModel = GeminiModels::fromRawValue(readText(Key::geminiModel).value_or(u"gemini-2.0-flash-exp"_s))
                        .value_or(GeminiModel::twoflash);
    m_openAIApiKey =
        keys.contains(openAIKeyName) ? keys.value(openAIKeyName) : readText(openAIKeyName).value_or(QString());
    m_openAIBaseURL = readText(Key::openAIBaseURL).value_or(defaultOpenAIBaseURL);
    m_openAIModel = readText(Key::openAIModel).value_or(u"gpt-4o"_s);
    m_openAIOrganization = readText(Key::openAIOrganization);
    m_openAIProject = readText(Key::openAIProject);
    m_currentProvider = readText(Key::currentProvider).value_or(u"gemini"_s);
    m_shortcutText = readText(Key::shortcut).value_or(u"\u2325 Space"_s);
    // Read directly rather than through readText, since a bool is stored as text in the INI format
    // and toBool converts it, with false when the entry is missing.
    m_hasCompletedOnboarding = m_defaults.value(Key::hasCompletedOnboarding, false).toBool();
    // Only whether it holds a text is kept; the key itself is never used.
    m_hasStabilityApiKey = !readText(Key::stabilityApiKey).value_or(QString()).isEmpty();

    // The INI format cannot tell a one-element list from a text, so a lone text counts as a list.
    const QVariant prompts = m_defaults.value(Key::customQuickActions);
    // Any other type, a missing entry included, leaves both prompt lists empty.
    if (prompts.typeId() == QMetaType::QStringList)
        takeCustomQuickActions(prompts.toStringList());
    else if (prompts.typeId() == QMetaType::QString)
        takeCustomQuickActions(QStringList{prompts.toString()});
    // The count is kept apart from the list because a successful move to the separate file empties
    // the list, while the notice and the getter still need the number.
    if (!m_customQuickActionsLeftOut.isEmpty()) {
        m_customQuickActionsLeftOutCount = m_customQuickActionsLeftOut.size();
        // Moved to a file of their own beside the settings, so that no later write of the settings file
        // rewrites them; the settings file keeps them until its next write, which comes after this one.
        QString where = u"they stay in the settings file"_s;
        // On success the in-memory entry is set to only the kept prompts. Without a sync here, the
        // file changes at the next storeValue.
        if (const QString kept = keepLeftOutPrompts(); !kept.isEmpty()) {
            m_customQuickActionsLeftOutFile = kept;
            m_customQuickActionsLeftOut.clear();
            m_defaults.setValue(Key::customQuickActions, m_customQuickActions);
            where = u"they are kept in "_s + kept;
        }
        // The second number is the total stored: for example, 3 left out with 20 kept prints "3 of
        // 23".
        Log::print(u"Custom prompts: %1 of %2 stored prompts left out (at most %3 prompts of at most %4 "
                   "characters each); "_s.arg(m_customQuickActionsLeftOutCount)
                       .arg(m_customQuickActionsLeftOutCount + m_customQuickActions.size())
                       .arg(Limits::maxCustomPrompts)
                       .arg(Limits::customPromptCharacters)
                   + where);
    }
}

// The name carries a UTC timestamp down to milliseconds, so each start that moves prompts gets a
// new file rather than overwriting an earlier one. QSaveFile replaces the target only on commit,
// so a failed write leaves no partial file and yields "".
QString AppSettings::keepLeftOutPrompts() const
{
    const QString path = QFileInfo(m_defaults.fileName()).path() + u"/custom-prompts-left-out-"_s
        + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s) + u".json"_s;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QJsonDocument(QJsonArray::fromStringList(m_customQuickActionsLeftOut)).toJson());
    return file.commit() ? path : QString();
}

// The kept list is rebuilt, but the left-out list is only appended to, so prompts left out earlier
// stay in it. A prompt over the length limit is left out while later, shorter ones are still kept,
// until the kept list reaches the count limit; after that, every further prompt is left out.
void AppSettings::takeCustomQuickActions(const QStringList &prompts)
{
    m_customQuickActions.clear();
    for (const QString &prompt : prompts) {
        if (m_customQuickActions.size() < Limits::maxCustomPrompts && prompt.size() <= Limits::customPromptCharacters)
            m_customQuickActions.append(prompt);
        else
            m_customQuickActionsLeftOut.append(prompt);
    }
}

// Picks singular or plural wording from the count and names the separate file when the prompts
// were moved. For example, one prompt left out and moved reads "1 stored custom prompt is not
// shown: … It was moved to <path>."
QString AppSettings::customQuickActionsNotice() const
{
    const qsizetype leftOut = m_customQuickActionsLeftOutCount;
    if (leftOut == 0)
        return QString();
    const QString kept = m_customQuickActionsLeftOutFile.isEmpty()
        ? u"The settings file keeps %1."_s.arg(leftOut == 1 ? u"it"_s : u"them"_s)
        : u"%1 moved to %2."_s.arg(leftOut == 1 ? u"It was"_s : u"They were"_s, m_customQuickActionsLeftOutFile);
    return u"%1 stored custom %2 not shown: the panel holds at most %3 prompts of at most %4 characters each. "_s
               .arg(QString::number(leftOut))
               .arg(leftOut == 1 ? u"prompt is"_s : u"prompts are"_s)
               .arg(Limits::maxCustomPrompts)
               .arg(QString::number(Limits::customPromptCharacters))
        + kept;
}

AppSettings::~AppSettings() = default;

bool AppSettings::keysArePersistent() const
{
    return m_credentials->isPersistent();
}

// Removing the clear-text entry goes through storeValue with an invalid QVariant, so a failure to
// rewrite the file is tracked like any other entry.
void AppSettings::storeKey(const QString &name, const QString &value)
{
    m_credentials->write(name, value);
    // A key once kept in the clear by an older installation leaves the settings file for good.
    if (m_defaults.contains(name))
        storeValue(name, QVariant());
}

// Opening with Append checks write access without truncating the existing file. The QSaveFile
// probe is cancelled, so the file is never replaced. mkpath also creates the directory as a side
// effect.
bool AppSettings::fileIsWritable() const
{
    // What QSettings needs for a write: the file itself (when it exists) and a new file beside it
    // that replaces it. Tried for real, since permission bits do not bind root.
    const QString path = m_defaults.fileName();
    if (QFileInfo::exists(path)) {
        QFile existing(path);
        if (!existing.open(QIODevice::ReadWrite | QIODevice::Append))
            return false;
    }
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.cancelWriting();
    return true;
}

// The sync runs at once, so every setter reaches the disk before its signal, at the cost of one
// file write per change.
void AppSettings::storeValue(const QString &key, const QVariant &value)
{
    if (value.isValid())
        m_defaults.setValue(key, value);
    else
        m_defaults.remove(key);
    m_defaults.sync();
    // QSettings keeps reporting a failure once it had one, though it writes again, with every
    // change still pending, at each sync: a file that can be written now has taken them all.
    if (m_defaults.status() == QSettings::NoError || fileIsWritable())
        m_unstoredKeys.clear();
    else
        m_unstoredKeys.insert(key);
}

// Each setter assigns its field before persisting, so the getter returns the new value even when
// the write fails. The signal follows in every case.
void AppSettings::setGeminiApiKey(const QString &key)
{
    m_geminiApiKey = key;
    storeKey(geminiKeyName, key);
    Q_EMIT geminiApiKeyChanged();
}

void AppSettings::setGeminiModel(GeminiModel model)
{
    m_geminiModel = model;
    storeValue(Key::geminiModel, GeminiModels::rawValue(model));
    Q_EMIT geminiModelChanged();
}

void AppSettings::setOpenAIApiKey(const QString &key)
{
    m_openAIApiKey = key;
    storeKey(openAIKeyName, key);
    Q_EMIT openAIApiKeyChanged();
}

void AppSettings::setOpenAIBaseURL(const QString &url)
{
    m_openAIBaseURL = url;
    storeValue(Key::openAIBaseURL, url);
    Q_EMIT openAIBaseURLChanged();
}

void AppSettings::setOpenAIModel(const QString &model)
{
    m_openAIModel = model;
    storeValue(Key::openAIModel, model);
    Q_EMIT openAIModelChanged();
}

void AppSettings::setOpenAIOrganization(const std::optional<QString> &organization)
{
    m_openAIOrganization = organization;
    storeValue(Key::openAIOrganization, organization ? QVariant(*organization) : QVariant());
    Q_EMIT openAIOrganizationChanged();
}

void AppSettings::setOpenAIProject(const std::optional<QString> &project)
{
    m_openAIProject = project;
    storeValue(Key::openAIProject, project ? QVariant(*project) : QVariant());
    Q_EMIT openAIProjectChanged();
}

void AppSettings::setCurrentProvider(const QString &provider)
{
    m_currentProvider = provider;
    storeValue(Key::currentProvider, provider);
    Q_EMIT currentProviderChanged();
}

// Only the file entry changes; shortcutText() keeps the value read at creation.
void AppSettings::writeShortcutEntry(const QString &text)
{
    storeValue(Key::shortcut, text);
}

void AppSettings::setHasCompletedOnboarding(bool completed)
{
    m_hasCompletedOnboarding = completed;
    storeValue(Key::hasCompletedOnboarding, completed);
    Q_EMIT hasCompletedOnboardingChanged();
}

// takeCustomQuickActions appends to the left-out list, so the count grows by only the prompts
// newly left out. For example, with 2 already left out and one new over-length prompt, the list
// grows to 3 and the count rises by 1. Left-out prompts not moved to their own file are stored
// after the kept ones, so they are not lost.
void AppSettings::setCustomQuickActions(const QStringList &prompts)
{
    const qsizetype leftOutBefore = m_customQuickActionsLeftOut.size();
    takeCustomQuickActions(prompts);
    m_customQuickActionsLeftOutCount += m_customQuickActionsLeftOut.size() - leftOutBefore;
    storeValue(Key::customQuickActions, m_customQuickActions + m_customQuickActionsLeftOut);
    Q_EMIT customQuickActionsChanged();
}

// A failed removal counts only when the file still exists afterwards, so a missing file is no
// failure. The pending entries are dropped because the cleared file holds none of them.
void AppSettings::resetAllSettings()
{
    m_defaults.clear();
    m_defaults.sync();
    const QString file = m_defaults.fileName();
    m_resetFailed = !QFile::remove(file) && QFile::exists(file);
    m_unstoredKeys.clear();
    m_credentials->remove(geminiKeyName);
    m_credentials->remove(openAIKeyName);
}

// The QPointer detects a deletion of this object while the keyring settles, and in that case
// returns no problems without touching members. The reset failure is reported once and then
// cleared, while unstored entries keep being reported until a later write succeeds. Duplicate
// keyring errors are reported once each. The timeout is shown in whole seconds, truncated: 2500 ms
// prints 2.
QCoro::Task<QStringList> AppSettings::waitUntilStored(std::chrono::milliseconds timeout)
{
    QPointer<AppSettings> self(this);
    const CredentialStore::WriteOutcome keyring = co_await m_credentials->settleWrites(timeout);
    QStringList problems;
    if (!self)
        co_return problems;
    if (!m_unstoredKeys.isEmpty() || m_resetFailed)
        problems.append(u"The settings could not be written to %1."_s.arg(m_defaults.fileName()));
    m_resetFailed = false;
    QStringList keyringErrors = keyring.errors;
    keyringErrors.removeDuplicates();
    for (const QString &error : std::as_const(keyringErrors))
        problems.append(u"The keyring did not store the change: %1"_s.arg(error));
    if (!keyring.finished)
        problems.append(u"The keyring did not answer within %1 seconds."_s.arg(
            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    co_return problems;
}
