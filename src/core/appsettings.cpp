#include "appsettings.h"

#include "platform/credentialstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// How long start-up waits for the keyring before going on without it.
constexpr auto keyringReadTimeout = 3s;

const QString kGeminiModel = u"gemini_model"_s;
const QString kOpenAIBaseURL = u"openai_base_url"_s;
const QString kOpenAIModel = u"openai_model"_s;
const QString kOpenAIOrganization = u"openai_organization"_s;
const QString kOpenAIProject = u"openai_project"_s;
const QString kCurrentProvider = u"current_provider"_s;
const QString kShortcut = u"shortcut"_s;
const QString kHasCompletedOnboarding = u"has_completed_onboarding"_s;
const QString kUseGradientTheme = u"use_gradient_theme"_s;
const QString kCustomQuickActions = u"custom_quick_actions"_s;
const QString kHotKeyCode = u"hotKey_keyCode"_s;
const QString kHotKeyModifiers = u"hotKey_modifiers"_s;
} // namespace

QString AppSettings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + u"/Quillwright/Quillwright.conf"_s;
}

AppSettings &AppSettings::shared()
{
    static AppSettings *instance = new AppSettings(defaultFilePath(), CredentialStore::createDefault(),
                                                   QCoreApplication::instance());
    return *instance;
}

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
    const QHash<QString, QString> keys = m_credentials->readAll({geminiKeyName, openAIKeyName}, keyringReadTimeout);

    m_geminiApiKey = keys.contains(geminiKeyName) ? keys.value(geminiKeyName)
                                                  : readText(geminiKeyName).value_or(QString());
    m_geminiModel = GeminiModels::fromRawValue(readText(kGeminiModel).value_or(u"gemini-2.0-flash-exp"_s))
                        .value_or(GeminiModel::twoflash);
    m_openAIApiKey = keys.contains(openAIKeyName) ? keys.value(openAIKeyName)
                                                  : readText(openAIKeyName).value_or(QString());
    m_openAIBaseURL = readText(kOpenAIBaseURL).value_or(defaultOpenAIBaseURL);
    m_openAIModel = readText(kOpenAIModel).value_or(u"gpt-4o"_s);
    m_openAIOrganization = readText(kOpenAIOrganization);
    m_openAIProject = readText(kOpenAIProject);
    m_currentProvider = readText(kCurrentProvider).value_or(u"gemini"_s);
    m_shortcutText = readText(kShortcut).value_or(u"\u2325 Space"_s);
    m_hasCompletedOnboarding = m_defaults.value(kHasCompletedOnboarding, false).toBool();
    m_useGradientTheme = m_defaults.value(kUseGradientTheme, false).toBool();

    // The INI format cannot tell a one-element list from a text, so a lone text counts as a list.
    const QVariant prompts = m_defaults.value(kCustomQuickActions);
    if (prompts.typeId() == QMetaType::QStringList)
        m_customQuickActions = prompts.toStringList();
    else if (prompts.typeId() == QMetaType::QString)
        m_customQuickActions = QStringList{prompts.toString()};

    m_hotKeyCode = m_defaults.value(kHotKeyCode, 0).toInt();
    m_hotKeyModifiers = m_defaults.value(kHotKeyModifiers, 0).toInt();
}

AppSettings::~AppSettings() = default;

bool AppSettings::keysArePersistent() const
{
    return m_credentials->isPersistent();
}

void AppSettings::storeKey(const QString &name, const QString &value)
{
    m_credentials->write(name, value);
    // A key once kept in the clear by an older installation leaves the settings file for good.
    if (m_defaults.contains(name)) {
        m_defaults.remove(name);
        m_defaults.sync();
    }
}

void AppSettings::setGeminiApiKey(const QString &key)
{
    m_geminiApiKey = key;
    storeKey(geminiKeyName, key);
    Q_EMIT geminiApiKeyChanged();
}

void AppSettings::setGeminiModel(GeminiModel model)
{
    m_geminiModel = model;
    m_defaults.setValue(kGeminiModel, GeminiModels::rawValue(model));
    m_defaults.sync();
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
    m_defaults.setValue(kOpenAIBaseURL, url);
    m_defaults.sync();
    Q_EMIT openAIBaseURLChanged();
}

void AppSettings::setOpenAIModel(const QString &model)
{
    m_openAIModel = model;
    m_defaults.setValue(kOpenAIModel, model);
    m_defaults.sync();
    Q_EMIT openAIModelChanged();
}

void AppSettings::setOpenAIOrganization(const std::optional<QString> &organization)
{
    m_openAIOrganization = organization;
    if (organization)
        m_defaults.setValue(kOpenAIOrganization, *organization);
    else
        m_defaults.remove(kOpenAIOrganization);
    m_defaults.sync();
    Q_EMIT openAIOrganizationChanged();
}

void AppSettings::setOpenAIProject(const std::optional<QString> &project)
{
    m_openAIProject = project;
    if (project)
        m_defaults.setValue(kOpenAIProject, *project);
    else
        m_defaults.remove(kOpenAIProject);
    m_defaults.sync();
    Q_EMIT openAIProjectChanged();
}

void AppSettings::setCurrentProvider(const QString &provider)
{
    m_currentProvider = provider;
    m_defaults.setValue(kCurrentProvider, provider);
    m_defaults.sync();
    Q_EMIT currentProviderChanged();
}

void AppSettings::setShortcutText(const QString &text)
{
    m_shortcutText = text;
    Q_EMIT shortcutTextChanged();
}

void AppSettings::setHasCompletedOnboarding(bool completed)
{
    m_hasCompletedOnboarding = completed;
    m_defaults.setValue(kHasCompletedOnboarding, completed);
    m_defaults.sync();
    Q_EMIT hasCompletedOnboardingChanged();
}

void AppSettings::setUseGradientTheme(bool use)
{
    m_useGradientTheme = use;
    Q_EMIT useGradientThemeChanged();
}

void AppSettings::setCustomQuickActions(const QStringList &prompts)
{
    m_customQuickActions = prompts;
    m_defaults.setValue(kCustomQuickActions, prompts);
    m_defaults.sync();
    Q_EMIT customQuickActionsChanged();
}

void AppSettings::setHotKeyCode(int code)
{
    m_hotKeyCode = code;
    Q_EMIT hotKeyCodeChanged();
}

void AppSettings::setHotKeyModifiers(int modifiers)
{
    m_hotKeyModifiers = modifiers;
    Q_EMIT hotKeyModifiersChanged();
}

void AppSettings::resetAllSettings()
{
    m_defaults.clear();
    m_defaults.sync();
    QFile::remove(m_defaults.fileName());
    m_credentials->remove(geminiKeyName);
    m_credentials->remove(openAIKeyName);
}
