// SPDX-License-Identifier: MIT
// The shell stays thin: it reads the platform's values, lets the export logic
// decide, and applies the answer. Written for ARC on iOS and for manual
// reference counting with the GNU runtime alike, hence no __weak and no
// explicit retain/release.
#import "BridgeController.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export_logic.h"

namespace {

NSString* ns(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()]; }

// C text from the platform; the platform gives NULL for a nil string.
std::string bytes(const char* text) { return text != nullptr ? text : ""; }

// A bundle value as text; absent when missing or not a string.
std::optional<std::string> textOf(id value) {
  if (![value isKindOfClass:[NSString class]]) return std::nullopt;
  const char* bytes = [(NSString*)value UTF8String];
  if (bytes == nullptr) return std::nullopt;
  return std::string(bytes);
}

std::string releaseCode() {
  NSBundle* bundle = [NSBundle mainBundle];
  return bridge::fromCode(textOf([bundle bundleIdentifier]),
                          textOf([bundle objectForInfoDictionaryKey:ns(bridge::kDisplayNameKey)]));
}

// The device's languages, most preferred first, as the platform lists them.
std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  for (id language in [NSLocale preferredLanguages]) {
    if (const std::optional<std::string> tag = textOf(language)) languages.push_back(*tag);
  }
  return languages;
}

// The screen's texts, read once: the system starts the app anew when the
// device's language changes.
const bridge::Texts& texts() {
  static const bridge::Texts loaded =
      bridge::loadTexts(bytes([[[NSBundle mainBundle] resourcePath] fileSystemRepresentation]),
                        bridge::languageFor(preferredLanguages()));
  return loaded;
}

}  // namespace

@implementation BridgeController
@synthesize text = _text;
@synthesize button = _button;

- (void)viewDidLoad {
  [super viewDidLoad];
  self.view.backgroundColor = [UIColor systemBackgroundColor];
  const std::string appName = bridge::appName(releaseCode());

  UILabel* title = [[UILabel alloc] init];
  title.text = ns(bridge::title(texts()));
  title.font = [UIFont preferredFontForTextStyle:UIFontTextStyleTitle1];

  self.text = [[UILabel alloc] init];
  self.text.numberOfLines = 0;
  self.text.font = [UIFont preferredFontForTextStyle:UIFontTextStyleBody];
  self.text.text = ns(bridge::explanation(appName, texts()));

  self.button = [UIButton buttonWithType:UIButtonTypeSystem];
  [self.button setTitle:ns(bridge::exportButton(texts())) forState:UIControlStateNormal];
  self.button.titleLabel.font = [UIFont preferredFontForTextStyle:UIFontTextStyleTitle2];
  [self.button addTarget:self
                  action:@selector(exportSaves)
        forControlEvents:UIControlEventTouchUpInside];

  UIStackView* stack =
      [[UIStackView alloc] initWithArrangedSubviews:@[ title, self.text, self.button ]];
  stack.axis = UILayoutConstraintAxisVertical;
  stack.spacing = 16;
  stack.alignment = UIStackViewAlignmentLeading;
  stack.translatesAutoresizingMaskIntoConstraints = NO;

  UIScrollView* scroll = [[UIScrollView alloc] init];
  scroll.translatesAutoresizingMaskIntoConstraints = NO;
  [scroll addSubview:stack];
  [self.view addSubview:scroll];

  UILayoutGuide* safe = self.view.safeAreaLayoutGuide;
  [NSLayoutConstraint activateConstraints:@[
    [scroll.leadingAnchor constraintEqualToAnchor:safe.leadingAnchor],
    [scroll.trailingAnchor constraintEqualToAnchor:safe.trailingAnchor],
    [scroll.topAnchor constraintEqualToAnchor:safe.topAnchor],
    [scroll.bottomAnchor constraintEqualToAnchor:safe.bottomAnchor],
    [stack.leadingAnchor constraintEqualToAnchor:scroll.leadingAnchor constant:24],
    [stack.trailingAnchor constraintEqualToAnchor:scroll.trailingAnchor constant:-24],
    [stack.topAnchor constraintEqualToAnchor:scroll.topAnchor constant:24],
    [stack.bottomAnchor constraintEqualToAnchor:scroll.bottomAnchor constant:-24],
    [stack.widthAnchor constraintEqualToAnchor:scroll.widthAnchor constant:-48],
  ]];
}

- (void)exportSaves {
  NSString* documents =
      [NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, YES) firstObject];
  NSString* userDir = [documents stringByAppendingPathComponent:ns(bridge::kUserFolder)];

  NSDateFormatter* formatter = [[NSDateFormatter alloc] init];
  [formatter setDateFormat:ns(bridge::kDateFormat)];
  const std::string code = releaseCode();
  NSString* name =
      ns(bridge::moveFileName(code, bytes([[formatter stringFromDate:[NSDate date]] UTF8String])));
  NSString* moveFile = [NSTemporaryDirectory() stringByAppendingPathComponent:name];

  const bridge::Outcome outcome =
      bridge::runExport(bytes([userDir fileSystemRepresentation]), code,
                        bytes([moveFile fileSystemRepresentation]), texts());
  if (outcome.kind != bridge::Outcome::Kind::share) {
    [self show:ns(outcome.message)];
    return;
  }

  UIActivityViewController* sheet =
      [[UIActivityViewController alloc] initWithActivityItems:@[ [NSURL fileURLWithPath:moveFile] ]
                                        applicationActivities:nil];
  sheet.popoverPresentationController.sourceView = self.button;
  const std::string finished = bridge::afterSharing(outcome, texts());
  [sheet setCompletionWithItemsHandler:^(UIActivityType activityType, BOOL completed,
                                         NSArray* returnedItems, NSError* activityError) {
    (void)activityType;
    (void)returnedItems;
    (void)activityError;
    if (completed) [self show:ns(finished)];
  }];
  [self presentViewController:sheet animated:YES completion:nil];
}

- (void)show:(NSString*)message {
  UIAlertController* alert =
      [UIAlertController alertControllerWithTitle:nil
                                          message:message
                                   preferredStyle:UIAlertControllerStyleAlert];
  [alert addAction:[UIAlertAction actionWithTitle:ns(bridge::messageButton(texts()))
                                            style:UIAlertActionStyleDefault
                                          handler:nil]];
  [self presentViewController:alert animated:YES completion:nil];
}

@end
