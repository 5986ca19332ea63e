// SPDX-License-Identifier: MIT
// The UIKit stand-in's implementation. Manual reference counting: the GNU
// runtime here has no ARC. Nothing is drawn; state is kept so tests can look.
#import <UIKit/UIKit.h>
#import <UIKit/UIKitStandIn.h>

#include <Block.h>

const CGRect CGRectZero = {{0, 0}, {0, 0}};
// An iPhone-sized screen in points.
const CGSize UIStandInScreenSize = {390, 844};

static UIStandInDriver sDriver = nullptr;
static UIApplication* sApplication = nil;
static UIWindow* sKeyWindow = nil;
static NSMutableArray* sActivations = nil;
static NSMutableArray* sPresentations = nil;
static NSUInteger sRefusedPresentations = 0;

@interface UIApplication (StandInLaunch)
- (void)standInRecordLaunch:(BOOL)result;
@end

void UIStandInSetDriver(UIStandInDriver driver) { sDriver = driver; }

// Handlers kept past the call that made them need a blocks runtime that
// really moves blocks to the heap; a wrong link order picks one that doesn't.
static void requireHeapBlocks() {
  int probe = 1;
  void (^onStack)(void) = ^{
    (void)probe;
  };
  void (^copied)(void) = Block_copy(onStack);
  const bool moved = (void*)copied != (void*)onStack;
  Block_release(copied);
  if (!moved) {
    [NSException
         raise:NSInternalInconsistencyException
        format:@"Block_copy left a block on the stack: link libBlocksRuntime before gnustep-base"];
  }
}

int UIApplicationMain(int argc, char* argv[], NSString* principalClassName,
                      NSString* delegateClassName) {
  requireHeapBlocks();
  Class applicationClass =
      principalClassName != nil ? NSClassFromString(principalClassName) : [UIApplication class];
  Class delegateClass = delegateClassName != nil ? NSClassFromString(delegateClassName) : Nil;
  if (applicationClass == Nil || (delegateClassName != nil && delegateClass == Nil)) {
    [NSException raise:NSInvalidArgumentException
                format:@"UIApplicationMain: no class named %@ or %@", principalClassName,
                       delegateClassName];
  }
  sApplication = [[applicationClass alloc] init];
  id<UIApplicationDelegate> delegate =
      delegateClass != Nil ? [[delegateClass alloc] init] : nil;  // kept for good
  [sApplication setDelegate:delegate];
  BOOL launched = YES;
  if ([delegate respondsToSelector:@selector(application:didFinishLaunchingWithOptions:)]) {
    launched = [delegate application:sApplication didFinishLaunchingWithOptions:nil];
  }
  [sApplication standInRecordLaunch:launched];
  return sDriver != nullptr ? sDriver(argc, argv) : 0;
}

// ---- The device's languages ----------------------------------------------------

// iOS lists the device's languages, most preferred first and with their
// regions ("fr-CA"), as the AppleLanguages default, which a launch argument
// sets too ("-AppleLanguages (fr-CA, en)"); GNUstep's own list comes from
// its NSLanguages default, read once at start, without regions. The stand-in
// gives what iOS would: AppleLanguages, or English when nothing names one.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wobjc-protocol-method-implementation"
@implementation NSLocale (StandInPreferredLanguages)
+ (NSArray*)preferredLanguages {
  id languages = [[NSUserDefaults standardUserDefaults] objectForKey:@"AppleLanguages"];
  return [languages isKindOfClass:[NSArray class]] && [languages count] > 0 ? languages
                                                                            : @[ @"en" ];
}
@end
#pragma clang diagnostic pop

// ---- Responders and the application -------------------------------------------

@implementation UIResponder
@end

@implementation UIApplication
@synthesize delegate = _delegate;
+ (UIApplication*)sharedApplication {
  return sApplication;
}
- (UIWindow*)keyWindow {
  return sKeyWindow;
}
- (BOOL)standInLaunchResult {
  return _standInLaunchResult;
}
- (NSUInteger)standInLaunchCount {
  return _standInLaunchCount;
}
- (void)standInRecordLaunch:(BOOL)result {
  _standInLaunchResult = result;
  _standInLaunchCount += 1;
}
@end

// ---- Colours, fonts, screen ---------------------------------------------------

@implementation UIColor
- (instancetype)initWithStandInName:(NSString*)name {
  if ((self = [super init])) _standInName = [name copy];
  return self;
}
- (void)dealloc {
  [_standInName release];
  [super dealloc];
}
+ (UIColor*)systemBackgroundColor {
  return [[[UIColor alloc] initWithStandInName:@"systemBackground"] autorelease];
}
+ (UIColor*)labelColor {
  return [[[UIColor alloc] initWithStandInName:@"label"] autorelease];
}
- (NSString*)standInName {
  return _standInName;
}
- (BOOL)isEqual:(id)other {
  return [other isKindOfClass:[UIColor class]] && [_standInName isEqual:[other standInName]];
}
- (NSUInteger)hash {
  return [_standInName hash];
}
@end

UIFontTextStyle const UIFontTextStyleLargeTitle = @"UIFontTextStyleLargeTitle";
UIFontTextStyle const UIFontTextStyleTitle1 = @"UIFontTextStyleTitle1";
UIFontTextStyle const UIFontTextStyleTitle2 = @"UIFontTextStyleTitle2";
UIFontTextStyle const UIFontTextStyleTitle3 = @"UIFontTextStyleTitle3";
UIFontTextStyle const UIFontTextStyleHeadline = @"UIFontTextStyleHeadline";
UIFontTextStyle const UIFontTextStyleBody = @"UIFontTextStyleBody";
UIFontTextStyle const UIFontTextStyleFootnote = @"UIFontTextStyleFootnote";

@implementation UIFont
+ (UIFont*)preferredFontForTextStyle:(UIFontTextStyle)style {
  UIFont* font = [[[UIFont alloc] init] autorelease];
  font->_standInTextStyle = [style copy];
  // Sizes at the default text size; the user's setting would scale them.
  font->_pointSize = [style isEqual:UIFontTextStyleTitle1]   ? 28
                     : [style isEqual:UIFontTextStyleTitle2] ? 22
                                                             : 17;
  return font;
}
- (void)dealloc {
  [_standInTextStyle release];
  [super dealloc];
}
- (CGFloat)pointSize {
  return _pointSize;
}
- (UIFontTextStyle)standInTextStyle {
  return _standInTextStyle;
}
@end

@implementation UIScreen
+ (UIScreen*)mainScreen {
  static UIScreen* screen = nil;
  if (screen == nil) screen = [[UIScreen alloc] init];
  return screen;
}
- (CGRect)bounds {
  return CGRectMake(0, 0, UIStandInScreenSize.width, UIStandInScreenSize.height);
}
@end

// ---- Layout -----------------------------------------------------------------

@implementation NSLayoutConstraint
@synthesize firstItem = _firstItem;
@synthesize firstAttribute = _firstAttribute;
@synthesize relation = _relation;
@synthesize secondItem = _secondItem;
@synthesize secondAttribute = _secondAttribute;
@synthesize multiplier = _multiplier;
@synthesize constant = _constant;
@synthesize active = _active;

- (instancetype)initWithItem:(id)first
                   attribute:(NSLayoutAttribute)firstAttribute
                      toItem:(id)second
                   attribute:(NSLayoutAttribute)secondAttribute
                    constant:(CGFloat)constant {
  if ((self = [super init])) {
    _firstItem = first;
    _firstAttribute = firstAttribute;
    _relation = NSLayoutRelationEqual;
    _secondItem = second;
    _secondAttribute = secondAttribute;
    _multiplier = 1;
    _constant = constant;
  }
  return self;
}

+ (void)activateConstraints:(NSArray<NSLayoutConstraint*>*)constraints {
  if (sActivations == nil) sActivations = [[NSMutableArray alloc] init];
  for (NSLayoutConstraint* constraint in constraints) [constraint setActive:YES];
  [sActivations addObject:[NSArray arrayWithArray:constraints]];
}

+ (NSArray*)standInActivations {
  return sActivations != nil ? [NSArray arrayWithArray:sActivations] : @[];
}
@end

@implementation NSLayoutAnchor
- (instancetype)initWithItem:(id)item attribute:(NSLayoutAttribute)attribute {
  if ((self = [super init])) {
    _item = item;  // anchors live no longer than their view
    _attribute = attribute;
  }
  return self;
}
- (NSLayoutConstraint*)standInConstraintTo:(NSLayoutAnchor*)other constant:(CGFloat)constant {
  if (other == nil)
    [NSException raise:NSInvalidArgumentException format:@"constraint to a nil anchor"];
  return [[[NSLayoutConstraint alloc] initWithItem:_item
                                         attribute:_attribute
                                            toItem:other->_item
                                         attribute:other->_attribute
                                          constant:constant] autorelease];
}
@end

@implementation NSLayoutXAxisAnchor
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutXAxisAnchor*)anchor {
  return [self standInConstraintTo:anchor constant:0];
}
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutXAxisAnchor*)anchor
                                      constant:(CGFloat)constant {
  return [self standInConstraintTo:anchor constant:constant];
}
@end

@implementation NSLayoutYAxisAnchor
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutYAxisAnchor*)anchor {
  return [self standInConstraintTo:anchor constant:0];
}
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutYAxisAnchor*)anchor
                                      constant:(CGFloat)constant {
  return [self standInConstraintTo:anchor constant:constant];
}
@end

@implementation NSLayoutDimension
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutDimension*)anchor {
  return [self standInConstraintTo:anchor constant:0];
}
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutDimension*)anchor
                                      constant:(CGFloat)constant {
  return [self standInConstraintTo:anchor constant:constant];
}
@end

static id anchor(Class kind, id item, NSLayoutAttribute attribute) {
  return [[[kind alloc] initWithItem:item attribute:attribute] autorelease];
}

@implementation UILayoutGuide
@synthesize owningView = _owningView;
- (instancetype)initWithOwningView:(UIView*)view {
  if ((self = [super init])) _owningView = view;
  return self;
}
- (NSLayoutXAxisAnchor*)leadingAnchor {
  return anchor([NSLayoutXAxisAnchor class], self, NSLayoutAttributeLeading);
}
- (NSLayoutXAxisAnchor*)trailingAnchor {
  return anchor([NSLayoutXAxisAnchor class], self, NSLayoutAttributeTrailing);
}
- (NSLayoutYAxisAnchor*)topAnchor {
  return anchor([NSLayoutYAxisAnchor class], self, NSLayoutAttributeTop);
}
- (NSLayoutYAxisAnchor*)bottomAnchor {
  return anchor([NSLayoutYAxisAnchor class], self, NSLayoutAttributeBottom);
}
- (NSLayoutDimension*)widthAnchor {
  return anchor([NSLayoutDimension class], self, NSLayoutAttributeWidth);
}
- (NSLayoutDimension*)heightAnchor {
  return anchor([NSLayoutDimension class], self, NSLayoutAttributeHeight);
}
@end

// ---- Views ------------------------------------------------------------------

@implementation UIView
@synthesize frame = _frame;
@synthesize backgroundColor = _backgroundColor;
@synthesize superview = _superview;
@synthesize translatesAutoresizingMaskIntoConstraints = _translatesAutoresizingMaskIntoConstraints;

- (instancetype)initWithFrame:(CGRect)frame {
  if ((self = [super init])) {
    _frame = frame;
    _subviews = [[NSMutableArray alloc] init];
    _translatesAutoresizingMaskIntoConstraints = YES;
  }
  return self;
}
- (instancetype)init {
  return [self initWithFrame:CGRectZero];
}
- (void)dealloc {
  for (UIView* view in _subviews) view->_superview = nil;
  [_subviews release];
  [_backgroundColor release];
  [_safeAreaLayoutGuide release];
  [super dealloc];
}
- (CGRect)bounds {
  return CGRectMake(0, 0, _frame.size.width, _frame.size.height);
}
- (NSArray*)subviews {
  return [NSArray arrayWithArray:_subviews];
}
- (UIWindow*)window {
  UIView* view = self;
  while (view != nil && ![view isKindOfClass:[UIWindow class]]) view = view->_superview;
  return (UIWindow*)view;
}
- (void)addSubview:(UIView*)view {
  if (view == nil || view == self) return;
  [view retain];
  [view removeFromSuperview];
  [_subviews addObject:view];
  view->_superview = self;
  [view release];
}
- (void)removeFromSuperview {
  if (_superview == nil) return;
  UIView* parent = _superview;
  _superview = nil;
  [parent->_subviews removeObjectIdenticalTo:self];
}
- (UILayoutGuide*)safeAreaLayoutGuide {
  if (_safeAreaLayoutGuide == nil)
    _safeAreaLayoutGuide = [[UILayoutGuide alloc] initWithOwningView:self];
  return _safeAreaLayoutGuide;
}
- (NSLayoutXAxisAnchor*)leadingAnchor {
  return anchor([NSLayoutXAxisAnchor class], self, NSLayoutAttributeLeading);
}
- (NSLayoutXAxisAnchor*)trailingAnchor {
  return anchor([NSLayoutXAxisAnchor class], self, NSLayoutAttributeTrailing);
}
- (NSLayoutYAxisAnchor*)topAnchor {
  return anchor([NSLayoutYAxisAnchor class], self, NSLayoutAttributeTop);
}
- (NSLayoutYAxisAnchor*)bottomAnchor {
  return anchor([NSLayoutYAxisAnchor class], self, NSLayoutAttributeBottom);
}
- (NSLayoutDimension*)widthAnchor {
  return anchor([NSLayoutDimension class], self, NSLayoutAttributeWidth);
}
- (NSLayoutDimension*)heightAnchor {
  return anchor([NSLayoutDimension class], self, NSLayoutAttributeHeight);
}
@end

@implementation UILabel
@synthesize text = _text;
@synthesize font = _font;
@synthesize numberOfLines = _numberOfLines;
- (instancetype)initWithFrame:(CGRect)frame {
  if ((self = [super initWithFrame:frame])) {
    _numberOfLines = 1;
    _font = [[UIFont preferredFontForTextStyle:UIFontTextStyleBody] retain];
  }
  return self;
}
- (void)dealloc {
  [_text release];
  [_font release];
  [super dealloc];
}
@end

// One target-action pair of a control.
@interface UIStandInTargetAction : NSObject {
 @public
  id _target;  // not retained, as in UIKit
  SEL _action;
  UIControlEvents _events;
}
@end
@implementation UIStandInTargetAction
@end

@implementation UIControl
- (instancetype)initWithFrame:(CGRect)frame {
  if ((self = [super initWithFrame:frame])) _targetActions = [[NSMutableArray alloc] init];
  return self;
}
- (void)dealloc {
  [_targetActions release];
  [super dealloc];
}
- (void)addTarget:(id)target action:(SEL)action forControlEvents:(UIControlEvents)events {
  if (action == NULL) return;
  UIStandInTargetAction* entry = [[UIStandInTargetAction alloc] init];
  entry->_target = target;
  entry->_action = action;
  entry->_events = events;
  [_targetActions addObject:entry];
  [entry release];
}
- (NSSet*)allTargets {
  NSMutableSet* targets = [NSMutableSet set];
  for (UIStandInTargetAction* entry in _targetActions) {
    if (entry->_target != nil) [targets addObject:entry->_target];
  }
  return targets;
}
- (NSArray*)actionsForTarget:(id)target forControlEvent:(UIControlEvents)event {
  NSMutableArray* actions = [NSMutableArray array];
  for (UIStandInTargetAction* entry in _targetActions) {
    if (entry->_target == target && (entry->_events & event) != 0) {
      [actions addObject:NSStringFromSelector(entry->_action)];
    }
  }
  return [actions count] > 0 ? actions : nil;
}
- (void)sendActionsForControlEvents:(UIControlEvents)events {
  for (UIStandInTargetAction* entry in [NSArray arrayWithArray:_targetActions]) {
    if ((entry->_events & events) == 0 || entry->_target == nil) continue;
    // An action takes no argument, the sender, or the sender and an event.
    [entry->_target performSelector:entry->_action withObject:self withObject:nil];
  }
}
@end

@implementation UIButton
@synthesize buttonType = _buttonType;
@synthesize titleLabel = _titleLabel;
+ (instancetype)buttonWithType:(UIButtonType)buttonType {
  UIButton* button = [[[self alloc] initWithFrame:CGRectZero] autorelease];
  button->_buttonType = buttonType;
  return button;
}
- (instancetype)initWithFrame:(CGRect)frame {
  if ((self = [super initWithFrame:frame])) {
    _titles = [[NSMutableDictionary alloc] init];
    _titleLabel = [[UILabel alloc] initWithFrame:CGRectZero];
    [self addSubview:_titleLabel];
  }
  return self;
}
- (void)dealloc {
  [_titles release];
  [_titleLabel release];
  [super dealloc];
}
- (void)setTitle:(NSString*)title forState:(UIControlState)state {
  NSNumber* key = [NSNumber numberWithUnsignedInteger:state];
  if (title != nil) {
    [_titles setObject:[[title copy] autorelease] forKey:key];
  } else {
    [_titles removeObjectForKey:key];
  }
  if (state == UIControlStateNormal) [_titleLabel setText:title];
}
- (NSString*)titleForState:(UIControlState)state {
  NSString* title = [_titles objectForKey:[NSNumber numberWithUnsignedInteger:state]];
  return title != nil
             ? title
             : [_titles objectForKey:[NSNumber numberWithUnsignedInteger:UIControlStateNormal]];
}
@end

@implementation UIStackView
@synthesize axis = _axis;
@synthesize spacing = _spacing;
@synthesize alignment = _alignment;
- (instancetype)initWithArrangedSubviews:(NSArray*)views {
  if ((self = [super initWithFrame:CGRectZero])) {
    _arrangedSubviews = [[NSMutableArray alloc] init];
    for (UIView* view in views) [self addArrangedSubview:view];
  }
  return self;
}
- (instancetype)initWithFrame:(CGRect)frame {
  if ((self = [super initWithFrame:frame])) {
    if (_arrangedSubviews == nil) _arrangedSubviews = [[NSMutableArray alloc] init];
  }
  return self;
}
- (void)dealloc {
  [_arrangedSubviews release];
  [super dealloc];
}
- (NSArray*)arrangedSubviews {
  return [NSArray arrayWithArray:_arrangedSubviews];
}
- (void)addArrangedSubview:(UIView*)view {
  if (view == nil) return;
  // The stack places its views with constraints of its own.
  [view setTranslatesAutoresizingMaskIntoConstraints:NO];
  [_arrangedSubviews addObject:view];
  [self addSubview:view];
}
@end

@implementation UIScrollView
@end

@implementation UIWindow
@synthesize hidden = _hidden;
- (instancetype)initWithFrame:(CGRect)frame {
  if ((self = [super initWithFrame:frame])) _hidden = YES;
  return self;
}
- (void)dealloc {
  if (sKeyWindow == self) sKeyWindow = nil;
  [_rootViewController release];
  [super dealloc];
}
- (UIViewController*)rootViewController {
  return _rootViewController;
}
- (void)setRootViewController:(UIViewController*)controller {
  if (controller == _rootViewController) return;
  [[_rootViewController view] removeFromSuperview];
  [controller retain];
  [_rootViewController release];
  _rootViewController = controller;
  // Installing the root controller loads its view and fills the window.
  UIView* view = [controller view];
  [view setFrame:[self bounds]];
  [self addSubview:view];
}
- (BOOL)isKeyWindow {
  return sKeyWindow == self;
}
- (void)makeKeyAndVisible {
  sKeyWindow = self;
  _hidden = NO;
}
@end

// ---- View controllers ---------------------------------------------------------

@implementation UIViewController
@synthesize title = _title;
@synthesize presentedViewController = _presentedViewController;
@synthesize presentingViewController = _presentingViewController;

- (void)dealloc {
  [_view release];
  [_title release];
  [_presentedViewController release];
  [_popoverPresentationController release];
  [super dealloc];
}
- (UIView*)view {
  if (_view == nil) {
    [self loadView];
    [self viewDidLoad];
  }
  return _view;
}
- (void)setView:(UIView*)view {
  [view retain];
  [_view release];
  _view = view;
}
- (BOOL)isViewLoaded {
  return _view != nil;
}
- (void)loadView {
  [self setView:[[[UIView alloc] initWithFrame:[[UIScreen mainScreen] bounds]] autorelease]];
}
- (void)viewDidLoad {
}
- (UIPopoverPresentationController*)popoverPresentationController {
  return _popoverPresentationController;
}

- (void)presentViewController:(UIViewController*)controller
                     animated:(BOOL)animated
                   completion:(void (^)(void))completion {
  if (controller == nil) return;
  if (_presentedViewController != nil || controller->_presentingViewController != nil) {
    // UIKit refuses this with a warning in the console and shows nothing.
    NSLog(@"Attempt to present %@ on %@ which is already presenting", controller, self);
    sRefusedPresentations += 1;
    return;
  }
  _presentedViewController = [controller retain];
  controller->_presentingViewController = self;
  controller->_standInPresentedAnimated = animated;
  if (sPresentations == nil) sPresentations = [[NSMutableArray alloc] init];
  [sPresentations addObject:controller];
  [controller view];
  if (completion != nil) completion();
}

- (void)dismissViewControllerAnimated:(BOOL)animated completion:(void (^)(void))completion {
  (void)animated;
  UIViewController* presenter = _presentedViewController != nil ? self : _presentingViewController;
  if (presenter == nil || presenter->_presentedViewController == nil) return;
  UIViewController* presented = presenter->_presentedViewController;
  presenter->_presentedViewController = nil;
  presented->_presentingViewController = nil;
  [presented autorelease];
  if (completion != nil) completion();
}

+ (NSArray*)standInPresentations {
  return sPresentations != nil ? [NSArray arrayWithArray:sPresentations] : @[];
}
+ (NSUInteger)standInRefusedPresentations {
  return sRefusedPresentations;
}
- (BOOL)standInPresentedAnimated {
  return _standInPresentedAnimated;
}
@end

@implementation UIPopoverPresentationController
@synthesize sourceView = _sourceView;
@synthesize sourceRect = _sourceRect;
- (void)dealloc {
  [_sourceView release];
  [super dealloc];
}
@end

@implementation UIAlertAction
@synthesize title = _title;
@synthesize style = _style;
+ (instancetype)actionWithTitle:(NSString*)title
                          style:(UIAlertActionStyle)style
                        handler:(void (^)(UIAlertAction*))handler {
  UIAlertAction* action = [[[self alloc] init] autorelease];
  action->_title = [title copy];
  action->_style = style;
  if (handler != nullptr) action->_handler = Block_copy(handler);
  return action;
}
- (void)dealloc {
  [_title release];
  if (_handler != nullptr) Block_release(_handler);
  [super dealloc];
}
- (void)standInRun {
  if (_handler != nil) _handler(self);
}
@end

@implementation UIAlertController
@synthesize message = _message;
@synthesize preferredStyle = _preferredStyle;
+ (instancetype)alertControllerWithTitle:(NSString*)title
                                 message:(NSString*)message
                          preferredStyle:(UIAlertControllerStyle)preferredStyle {
  UIAlertController* alert = [[[self alloc] init] autorelease];
  [alert setTitle:title];
  [alert setMessage:message];
  alert->_preferredStyle = preferredStyle;
  return alert;
}
- (instancetype)init {
  if ((self = [super init])) _actions = [[NSMutableArray alloc] init];
  return self;
}
- (void)dealloc {
  [_message release];
  [_actions release];
  [super dealloc];
}
- (NSArray*)actions {
  return [NSArray arrayWithArray:_actions];
}
- (void)addAction:(UIAlertAction*)action {
  if (action != nil) [_actions addObject:action];
}
- (void)standInTap:(UIAlertAction*)action {
  [[action retain] autorelease];
  [self dismissViewControllerAnimated:YES completion:nil];
  [action standInRun];
}
@end

@implementation UIActivityViewController
- (instancetype)initWithActivityItems:(NSArray*)activityItems
                applicationActivities:(NSArray*)applicationActivities {
  if ((self = [super init])) {
    _activityItems = [activityItems copy];
    _applicationActivities = [applicationActivities copy];
    _popoverPresentationController = [[UIPopoverPresentationController alloc] init];
  }
  return self;
}
- (void)dealloc {
  [_activityItems release];
  [_applicationActivities release];
  if (_completionWithItemsHandler != nullptr) Block_release(_completionWithItemsHandler);
  [super dealloc];
}
// Blocks from libBlocksRuntime aren't Objective-C objects here, so the
// property is copied by hand.
- (UIActivityViewControllerCompletionWithItemsHandler)completionWithItemsHandler {
  return _completionWithItemsHandler;
}
- (void)setCompletionWithItemsHandler:(UIActivityViewControllerCompletionWithItemsHandler)handler {
  UIActivityViewControllerCompletionWithItemsHandler copied = nullptr;
  if (handler != nullptr) copied = Block_copy(handler);
  if (_completionWithItemsHandler != nullptr) Block_release(_completionWithItemsHandler);
  _completionWithItemsHandler = copied;
}
- (NSArray*)standInActivityItems {
  return _activityItems;
}
- (NSArray*)standInApplicationActivities {
  return _applicationActivities;
}
- (void)standInFinishWithActivity:(UIActivityType)activityType completed:(BOOL)completed {
  [[self retain] autorelease];
  [self dismissViewControllerAnimated:YES completion:nil];
  if (_completionWithItemsHandler != nil)
    _completionWithItemsHandler(activityType, completed, nil, nil);
}
@end
