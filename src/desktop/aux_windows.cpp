#include "desktop/aux_windows.h"

#include "catalogue/product.h"
#include "desktop/artwork.h"
#include "desktop/prompts.h"
#include "desktop/session.h"
#include "settings/conversion_settings.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

namespace desktop {
namespace {

QString text(const catalogue::MessageCatalogue& texts, std::string_view group, std::string_view key)
{
    return uiText(catalogue::lookupText(texts, group, key));
}

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A window of fixed size that keeps the given inner size unless its texts need more room (the
// platform's fonts may be wider than the ones the sizes were made for).
void keepSize(QDialog& window, int width, int height)
{
    window.setFixedSize(window.sizeHint().expandedTo(QSize(width, height)));
}

// A link drawn in blue that hands its address to `opener` instead of following it itself; the
// screen reader name is the address as shown.
QLabel* makeLink(QWidget* parent, const QString& shown, const QUrl& target, UrlOpener opener)
{
    auto* link = new QLabel(parent);
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%2</a>")
                      .arg(target.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setOpenExternalLinks(false);
    link->setAccessibleName(shown);
    link->setToolTip(target.toString());
    QObject::connect(link, &QLabel::linkActivated, link, [target, opener](const QString&) {
        if (opener) opener(target);
    });
    return link;
}

QLabel* makeText(QWidget* parent, const QString& shown,
                 Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(shown, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    label->setAccessibleName(shown);
    return label;
}

} // namespace

void shellOpen(const QUrl& url)
{
    (void)QDesktopServices::openUrl(url);
}

QString searchWord(const QString& typed)
{
    QString word;
    for (const QChar c : typed) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) word += c;
    }
    return word;
}

QUrl converterSearchUrl(const QString& from, const QString& to)
{
    QUrl url(qs(catalogue::kConverterSearchBase));
    // The words are letters and digits only; QUrl would still encode anything else that came in.
    url.setPath(url.path() + from + QLatin1Char('-') + to + QLatin1Char('/'), QUrl::DecodedMode);
    return url;
}

AboutWindow::AboutWindow(QWidget* parent, const catalogue::MessageCatalogue& texts, UrlOpener opener)
    : QDialog(parent)
{
    setWindowTitle(text(texts, "About", "Title"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const QString title = QString::fromStdString(catalogue::appTitle());
    auto* banner = new QLabel(this);
    banner->setPixmap(aboutBanner());
    banner->setFixedSize(360, 40);
    banner->setAccessibleName(qs(catalogue::kProductName));
    root->addWidget(banner, 0, Qt::AlignHCenter);

    // The frame below the banner holds the title, the maker's notice and the two links.
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setMinimumSize(360, 150);
    auto* inFrame = new QVBoxLayout(frame);
    inFrame->setContentsMargins(20, 10, 20, 10);
    inFrame->setSpacing(0);
    for (const QString& line : {title, QString::fromStdString(settings::defaultWatermarkText())}) {
        QLabel* l = makeText(frame, line, Qt::AlignCenter);
        l->setMinimumHeight(20);
        inFrame->addWidget(l);
    }
    inFrame->addSpacing(10);

    const QString homepage = qs(catalogue::kMakerHomepage);
    const QString mail = qs(catalogue::kSupportMail);
    m_homepage = makeLink(frame, homepage, QUrl(homepage), opener);
    m_mail = makeLink(frame, mail, QUrl(QStringLiteral("mailto:") + mail), opener);
    auto* links = new QGridLayout;
    links->setHorizontalSpacing(6);
    links->setVerticalSpacing(0);
    const auto addRow = [&](int row, const QString& caption, QLabel* link) {
        QLabel* label = makeText(frame, caption);
        label->setBuddy(link);
        label->setMinimumHeight(20);
        link->setMinimumHeight(20);
        links->addWidget(label, row, 0);
        links->addWidget(link, row, 1);
    };
    addRow(0, text(texts, "About", "Website"), m_homepage);
    addRow(1, text(texts, "About", "Email"), m_mail);
    auto* linkRow = new QHBoxLayout;
    linkRow->addStretch(1);
    linkRow->addLayout(links);
    linkRow->addStretch(1);
    inFrame->addLayout(linkRow);
    inFrame->addStretch(1);
    root->addWidget(frame);

    m_ok = new QPushButton(text(texts, "Dialog", "OK"), this);
    m_ok->setAccessibleName(m_ok->text());
    m_ok->setFixedSize(80, 25);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 15);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addStretch(1);
    root->addLayout(buttons);
    keepSize(*this, 360, 240);

    // Enter closes the window, also after a click on the window's background: OK keeps the
    // focus until the user moves it to a link.
    m_ok->setFocus();
    // A link opened by the mouse or by Enter hands the focus back to OK, so that the next Enter
    // closes the window instead of opening the link again; a click does not take the focus.
    for (QLabel* link : {m_homepage, m_mail}) {
        link->setFocusPolicy(Qt::TabFocus);
        connect(link, &QLabel::linkActivated, this, [this] { m_ok->setFocus(); });
    }
    setTabOrder(m_ok, m_homepage);
    setTabOrder(m_homepage, m_mail);
}

ConverterFinder::ConverterFinder(QWidget* parent, const catalogue::MessageCatalogue& texts, Prompts& prompts,
                                 UrlOpener opener)
    : QDialog(parent), m_texts(texts), m_prompts(prompts), m_opener(std::move(opener))
{
    setWindowTitle(text(texts, "Custom-Converter", "Title"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 17, 10, 18);
    row->setSpacing(0);
    const auto addField = [&](std::string_view key) {
        QLabel* label = makeText(this, text(texts, "Custom-Converter", key));
        auto* field = new QLineEdit(this);
        field->setFixedSize(80, 20);
        field->setAccessibleName(label->text());
        label->setBuddy(field);
        row->addWidget(label);
        row->addSpacing(4);
        row->addWidget(field);
        return field;
    };
    m_from = addField("From");
    row->addSpacing(20);
    m_to = addField("To");
    row->addSpacing(20);
    m_search = new QPushButton(text(texts, "Custom-Converter", "Search"), this);
    m_search->setAccessibleName(m_search->text());
    m_search->setFixedSize(80, 25);
    // Enter in either field searches; Escape closes the dialog as its close box does.
    m_search->setDefault(true);
    connect(m_search, &QPushButton::clicked, this, &ConverterFinder::search);
    row->addWidget(m_search);
    keepSize(*this, 370, 60);
    m_from->setFocus();
}

void ConverterFinder::search()
{
    const QString from = searchWord(m_from->text());
    const QString to = searchWord(m_to->text());
    if (from.isEmpty() || to.isEmpty()) {
        m_prompts.warn(this, text(m_texts, "Msg", "Warning"), text(m_texts, "Msg", "Empty extensions"));
        return;
    }
    hide();
    if (m_opener) m_opener(converterSearchUrl(from, to));
    accept();
}

UninstallPage::UninstallPage(const catalogue::MessageCatalogue& texts, UrlOpener opener) : QDialog(nullptr)
{
    setWindowTitle(text(texts, "Uninstall", "Title"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(30, 20, 20, 15);
    root->setSpacing(0);
    m_visit = new QCheckBox(text(texts, "Uninstall", "Uninstall Text"), this);
    m_visit->setAccessibleName(m_visit->text());
    m_visit->setMinimumSize(250, 20);
    m_visit->setChecked(true);
    root->addWidget(m_visit);
    root->addStretch(1);
    m_next = new QPushButton(text(texts, "Uninstall", "Next"), this);
    m_next->setAccessibleName(m_next->text());
    m_next->setFixedSize(80, 25);
    m_next->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_next);
    root->addLayout(buttons);
    keepSize(*this, 300, 100);

    connect(m_next, &QPushButton::clicked, this, [this, opener] {
        if (m_visit->isChecked() && opener) opener(QUrl(qs(catalogue::kUninstallFeedbackPage)));
        accept();
    });
}

int UninstallPage::run()
{
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = rect();
        area.moveCenter(screen->availableGeometry().center());
        move(area.topLeft());
    }
    // Raised and given the keyboard focus once exec() has shown it (a window shown before exec()
    // would not become modal).
    QTimer::singleShot(0, this, [this] {
        raise();
        activateWindow();
    });
    (void)exec();
    return 0;
}

} // namespace desktop
