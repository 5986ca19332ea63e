// SPDX-License-Identifier: MIT
// A small stand-in for UIKit so that the bridge app's shell builds and runs on
// Linux over GNUstep's Foundation. It offers the part of UIKit the app uses,
// with the same names and signatures, and does no drawing: views, constraints
// and presented controllers are only recorded, so a test can inspect them
// (see UIKitStandIn.h for the test-facing part). No event loop runs here:
// UIApplicationMain launches the app and hands over to a test driver.
#ifndef BRIDGE_UIKIT_STAND_IN_UIKIT_H_
#define BRIDGE_UIKIT_STAND_IN_UIKIT_H_

#import <Foundation/Foundation.h>

#ifdef __cplusplus
// Gives the functions and constants C names, so that Objective-C and Objective-C++ sources can
// link to the same definitions.
#define UIKIT_EXTERN extern "C"
#else
#define UIKIT_EXTERN extern
#endif

// ---- Geometry ----------------------------------------------------------------

// Newer GNUstep (1.31, Debian 13) defines CGPoint, CGSize and CGRect in
// Foundation and sets CF_DEFINES_CG_TYPES; older ones (1.28, Debian 12) don't.
#if !defined(CF_DEFINES_CG_TYPES)
typedef struct CGPoint {
  // The field names and their order follow UIKit's. The order matters because CGRectMake fills the
  // struct by position.
  CGFloat x;
  CGFloat y;
} CGPoint;
typedef struct CGSize {
  CGFloat width;
  CGFloat height;
} CGSize;
typedef struct CGRect {
  CGPoint origin;
  CGSize size;
} CGRect;
#endif

// static inline gives each source that includes this header its own copy, so linking several of
// them brings no duplicate symbol.
static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  CGRect rect = {{x, y}, {width, height}};
  return rect;
}
// Compares exactly, without a tolerance: with a double CGFloat, an x of 0.1 + 0.2 doesn't equal
// 0.3. A rect holding a NaN isn't equal even to itself.
static inline BOOL CGRectEqualToRect(CGRect a, CGRect b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}
// Only declared here; one source has to define it. In C++ a const is local to its source unless
// declared extern, which the macro takes care of.
UIKIT_EXTERN const CGRect CGRectZero;

// Declared ahead because the types refer to each other: the delegate protocol names UIWindow
// before its interface, and UIView and UILayoutGuide each hold the other.
@class UIView;
@class UIWindow;
@class UIViewController;
@class UIApplication;
@class UILayoutGuide;

// ---- Responders and the application -------------------------------------------

@interface UIResponder : NSObject
@end

typedef NSString* UIApplicationLaunchOptionsKey;

// Its own members are optional, so a caller has to ask respondsToSelector: before sending one; a
// message the delegate doesn't implement raises an exception.
@protocol UIApplicationDelegate <NSObject>
@optional
- (BOOL)application:(UIApplication*)application
    didFinishLaunchingWithOptions:(NSDictionary<UIApplicationLaunchOptionsKey, id>*)launchOptions;
// A property in a protocol declares only the accessors; the class that adopts it provides the
// storage.
@property(nonatomic, strong) UIWindow* window;
@end

@interface UIApplication : UIResponder {
  id<UIApplicationDelegate> _delegate;
  BOOL _standInLaunchResult;
  NSUInteger _standInLaunchCount;
}
+ (UIApplication*)sharedApplication;
// assign takes no reference, so something else has to keep the delegate alive for as long as the
// application may message it. The pointer isn't cleared when the delegate goes away.
@property(nonatomic, assign) id<UIApplicationDelegate> delegate;
@property(nonatomic, readonly) UIWindow* keyWindow;
@end

// Creates the application (of class `principalClassName`, or UIApplication
// when nil) and its delegate (of class `delegateClassName`), runs the launch,
// then returns what the registered driver returns (0 without one).
UIKIT_EXTERN int UIApplicationMain(int argc, char* argv[], NSString* principalClassName,
                                   NSString* delegateClassName);

// ---- Colours, fonts, screen ---------------------------------------------------

@interface UIColor : NSObject {
  NSString* _standInName;
}
+ (UIColor*)systemBackgroundColor;
+ (UIColor*)labelColor;
@end

typedef NSString* UIFontTextStyle;
// UIFontTextStyle is itself a pointer type, so const applies to the variable: it can't be pointed
// at another string.
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleLargeTitle;
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleTitle1;
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleTitle2;
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleTitle3;
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleHeadline;
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleBody;
UIKIT_EXTERN UIFontTextStyle const UIFontTextStyleFootnote;

@interface UIFont : NSObject {
  NSString* _standInTextStyle;
  CGFloat _pointSize;
}
+ (UIFont*)preferredFontForTextStyle:(UIFontTextStyle)style;
// Read-only, as the size comes with the text style; a different size needs another font object.
@property(nonatomic, readonly) CGFloat pointSize;
@end

@interface UIScreen : NSObject
+ (UIScreen*)mainScreen;
@property(nonatomic, readonly) CGRect bounds;
@end

// ---- Layout -----------------------------------------------------------------

typedef NS_ENUM(NSInteger, NSLayoutAttribute) {
  // Zero is also what a new object's instance variables hold, so an attribute that hasn't been set
  // reads as this one. The names below count up from it: Left is 1, Leading 5, Width 7 and CenterY
  // 10.
  NSLayoutAttributeNotAnAttribute = 0,
  NSLayoutAttributeLeft,
  NSLayoutAttributeRight,
  NSLayoutAttributeTop,
  NSLayoutAttributeBottom,
  NSLayoutAttributeLeading,
  NSLayoutAttributeTrailing,
  NSLayoutAttributeWidth,
  NSLayoutAttributeHeight,
  NSLayoutAttributeCenterX,
  NSLayoutAttributeCenterY,
};

typedef NS_ENUM(NSInteger, NSLayoutRelation) {
  // The sign gives the direction and 0 means equality. The anchors below offer only the equal
  // form.
  NSLayoutRelationLessThanOrEqual = -1,
  NSLayoutRelationEqual = 0,
  NSLayoutRelationGreaterThanOrEqual = 1,
};

// One constraint reads: first item's attribute, relation, second item's attribute times multiplier
// plus constant. A label whose leading anchor is set equal to its parent's with constant 16 has
// leading = parent leading * 1 + 16. It is a record of that equation, and no frame is computed
// from it.
@interface NSLayoutConstraint : NSObject {
  id _firstItem;
  NSLayoutAttribute _firstAttribute;
  NSLayoutRelation _relation;
  id _secondItem;
  NSLayoutAttribute _secondAttribute;
  CGFloat _multiplier;
  CGFloat _constant;
  BOOL _active;
}
+ (void)activateConstraints:(NSArray<NSLayoutConstraint*>*)constraints;
// Neither item is retained, so the views or guides have to outlive the constraint.
@property(nonatomic, readonly, assign) id firstItem;
@property(nonatomic, readonly) NSLayoutAttribute firstAttribute;
@property(nonatomic, readonly) NSLayoutRelation relation;
@property(nonatomic, readonly, assign) id secondItem;
@property(nonatomic, readonly) NSLayoutAttribute secondAttribute;
@property(nonatomic, readonly) CGFloat multiplier;
// The one part of the equation that can change after the constraint is made; another item,
// attribute or multiplier needs a new constraint.
@property(nonatomic) CGFloat constant;
// As in UIKit, making a constraint doesn't put it in force. This has to be set to YES, one by one
// or for a whole array through activateConstraints:.
@property(nonatomic, getter=isActive) BOOL active;
@end

// An edge or dimension of a view or layout guide. Constraints can only be
// made between anchors of the same kind, as in UIKit.
@interface NSLayoutAnchor : NSObject {
  id _item;
  NSLayoutAttribute _attribute;
}
@end

@interface NSLayoutXAxisAnchor : NSLayoutAnchor
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutXAxisAnchor*)anchor;
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutXAxisAnchor*)anchor
                                      constant:(CGFloat)constant;
@end

@interface NSLayoutYAxisAnchor : NSLayoutAnchor
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutYAxisAnchor*)anchor;
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutYAxisAnchor*)anchor
                                      constant:(CGFloat)constant;
@end

@interface NSLayoutDimension : NSLayoutAnchor
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutDimension*)anchor;
- (NSLayoutConstraint*)constraintEqualToAnchor:(NSLayoutDimension*)anchor
                                      constant:(CGFloat)constant;
@end

@interface UILayoutGuide : NSObject {
  UIView* _owningView;
}
// The view holds the guide, so the way back is unretained; a strong reference would keep both
// alive for good.
@property(nonatomic, readonly, assign) UIView* owningView;
// The anchor's class carries its axis, so the compiler can complain when a leading anchor is given
// a top anchor to equal.
@property(nonatomic, readonly) NSLayoutXAxisAnchor* leadingAnchor;
@property(nonatomic, readonly) NSLayoutXAxisAnchor* trailingAnchor;
@property(nonatomic, readonly) NSLayoutYAxisAnchor* topAnchor;
@property(nonatomic, readonly) NSLayoutYAxisAnchor* bottomAnchor;
@property(nonatomic, readonly) NSLayoutDimension* widthAnchor;
@property(nonatomic, readonly) NSLayoutDimension* heightAnchor;
@end

// ---- Views ------------------------------------------------------------------

@interface UIView : UIResponder {
  CGRect _frame;
  UIColor* _backgroundColor;
  NSMutableArray<UIView*>* _subviews;
  UIView* _superview;
  BOOL _translatesAutoresizingMaskIntoConstraints;
  UILayoutGuide* _safeAreaLayoutGuide;
}
- (instancetype)initWithFrame:(CGRect)frame;
@property(nonatomic) CGRect frame;
// Read-only here, so frame is the property through which a view's geometry is set.
@property(nonatomic, readonly) CGRect bounds;
@property(nonatomic, strong) UIColor* backgroundColor;
// Handed out as a plain NSArray although a mutable one lies behind it. Changes belong in
// addSubview: and removeFromSuperview, since the list and the child's superview have to change
// together.
@property(nonatomic, readonly) NSArray<UIView*>* subviews;
// The parent keeps its children through its subviews array, so this link back is unretained to
// avoid a retain cycle.
@property(nonatomic, readonly, assign) UIView* superview;
// As in UIKit, the window the view sits in, or nil while it isn't in one.
@property(nonatomic, readonly) UIWindow* window;
// In UIKit a view placed by its own constraints needs NO here, or constraints derived from its
// frame conflict with them. With no layout taking place, the flag is only kept for inspection.
@property(nonatomic) BOOL translatesAutoresizingMaskIntoConstraints;
// Pinning to this guide instead of the view's own edges is what keeps content clear of the status
// bar and the home indicator on a device.
@property(nonatomic, readonly) UILayoutGuide* safeAreaLayoutGuide;
@property(nonatomic, readonly) NSLayoutXAxisAnchor* leadingAnchor;
@property(nonatomic, readonly) NSLayoutXAxisAnchor* trailingAnchor;
@property(nonatomic, readonly) NSLayoutYAxisAnchor* topAnchor;
@property(nonatomic, readonly) NSLayoutYAxisAnchor* bottomAnchor;
@property(nonatomic, readonly) NSLayoutDimension* widthAnchor;
@property(nonatomic, readonly) NSLayoutDimension* heightAnchor;
- (void)addSubview:(UIView*)view;
- (void)removeFromSuperview;
@end

@interface UILabel : UIView {
  NSString* _text;
  UIFont* _font;
  NSInteger _numberOfLines;
}
// Copied, so that a mutable string changed by the caller afterwards doesn't alter the label.
@property(nonatomic, copy) NSString* text;
@property(nonatomic, strong) UIFont* font;
@property(nonatomic) NSInteger numberOfLines;  // 0: as many as the text needs
@end

typedef NS_OPTIONS(NSUInteger, UIControlEvents) {
  // Each event is one bit, so several can be combined in one call: TouchUpInside is 64 and
  // PrimaryActionTriggered 8192, together 8256.
  UIControlEventTouchDown = 1 << 0,
  UIControlEventTouchUpInside = 1 << 6,
  UIControlEventTouchUpOutside = 1 << 7,
  UIControlEventValueChanged = 1 << 12,
  UIControlEventPrimaryActionTriggered = 1 << 13,
};

typedef NS_OPTIONS(NSUInteger, UIControlState) {
  // Normal has no bit of its own, so masking with it gives 0 whatever the state; test for it by
  // comparing with ==.
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1 << 0,
  UIControlStateDisabled = 1 << 1,
  UIControlStateSelected = 1 << 2,
};

// As in UIKit, addTarget files a target and selector under event bits, and
// sendActionsForControlEvents: calls those filed for the events given. The latter lets code press
// a button without any touch.
@interface UIControl : UIView {
  NSMutableArray* _targetActions;
}
- (void)addTarget:(id)target action:(SEL)action forControlEvents:(UIControlEvents)events;
// Being a set, it holds a target once even when several actions are registered for it.
@property(nonatomic, readonly) NSSet* allTargets;
// Selector names of `target`'s actions for `event`, or nil when there are none.
- (NSArray<NSString*>*)actionsForTarget:(id)target forControlEvent:(UIControlEvents)event;
- (void)sendActionsForControlEvents:(UIControlEvents)events;
@end

typedef NS_ENUM(NSInteger, UIButtonType) {
  // The values count up from 0 in this order, with Close as 4, so refer to the types by name and
  // not by number.
  UIButtonTypeCustom = 0,
  UIButtonTypeSystem,
  UIButtonTypeDetailDisclosure,
  UIButtonTypeContactAdd,
  UIButtonTypeClose,
};

@interface UIButton : UIControl {
  UIButtonType _buttonType;
  NSMutableDictionary* _titles;
  UILabel* _titleLabel;
}
+ (instancetype)buttonWithType:(UIButtonType)buttonType;
// Chosen in buttonWithType: and fixed from then on.
@property(nonatomic, readonly) UIButtonType buttonType;
// The label object can't be exchanged, but its font can be set through it. The text belongs in
// setTitle:forState:, as UIKit takes it from there.
@property(nonatomic, readonly, strong) UILabel* titleLabel;
- (void)setTitle:(NSString*)title forState:(UIControlState)state;
- (NSString*)titleForState:(UIControlState)state;
@end

typedef NS_ENUM(NSInteger, UILayoutConstraintAxis) {
  // The direction in which the arranged views follow each other; the alignment below applies
  // across it.
  UILayoutConstraintAxisHorizontal = 0,
  UILayoutConstraintAxisVertical = 1,
};

typedef NS_ENUM(NSInteger, UIStackViewAlignment) {
  // Top and Leading are both 1, and Bottom and Trailing both 4: each pair is the same edge named
  // for a horizontal or a vertical stack. A switch can't list both names of a pair, as that would
  // repeat a case value.
  UIStackViewAlignmentFill,
  UIStackViewAlignmentLeading,
  UIStackViewAlignmentTop = UIStackViewAlignmentLeading,
  UIStackViewAlignmentFirstBaseline,
  UIStackViewAlignmentCenter,
  UIStackViewAlignmentTrailing,
  UIStackViewAlignmentBottom = UIStackViewAlignmentTrailing,
  UIStackViewAlignmentLastBaseline,
};

@interface UIStackView : UIView {
  NSMutableArray<UIView*>* _arrangedSubviews;
  UILayoutConstraintAxis _axis;
  CGFloat _spacing;
  UIStackViewAlignment _alignment;
}
- (instancetype)initWithArrangedSubviews:(NSArray<UIView*>*)views;
// The order here is the order of layout along the axis. It is a list apart from subviews, and in
// UIKit an arranged view is in both.
@property(nonatomic, readonly, copy) NSArray<UIView*>* arrangedSubviews;
@property(nonatomic) UILayoutConstraintAxis axis;
// Applies between neighbours, not at the ends: three views with a spacing of 12 take 24 points
// beyond their own sizes.
@property(nonatomic) CGFloat spacing;
@property(nonatomic) UIStackViewAlignment alignment;
- (void)addArrangedSubview:(UIView*)view;
@end

@interface UIScrollView : UIView
@end

@interface UIWindow : UIView {
  UIViewController* _rootViewController;
  BOOL _keyWindow;
  BOOL _hidden;
}
// The window retains its controller, so setting it here is enough to keep the screen alive while
// the window lives.
@property(nonatomic, strong) UIViewController* rootViewController;
@property(nonatomic, readonly, getter=isKeyWindow) BOOL keyWindow;
// A UIKit window stays off screen until it is shown; makeKeyAndVisible does that and makes it the
// key window in one step.
@property(nonatomic, getter=isHidden) BOOL hidden;
- (void)makeKeyAndVisible;
@end

// ---- View controllers ---------------------------------------------------------

@class UIPopoverPresentationController;

@interface UIViewController : UIResponder {
  UIView* _view;
  NSString* _title;
  UIViewController* _presentedViewController;
  UIViewController* _presentingViewController;
  UIPopoverPresentationController* _popoverPresentationController;
  BOOL _standInPresentedAnimated;
}
@property(nonatomic, strong) UIView* view;  // loaded on first use
// Lets a caller ask whether the view exists without creating it, which reading view would do.
@property(nonatomic, readonly, getter=isViewLoaded) BOOL viewLoaded;
@property(nonatomic, copy) NSString* title;
// Points down the chain of presented controllers, and presentingViewController points back up.
// Only the way back is declared assign, so the two don't retain each other.
@property(nonatomic, readonly) UIViewController* presentedViewController;
@property(nonatomic, readonly, assign) UIViewController* presentingViewController;
// The popover this controller is shown in on a regular-width screen.
@property(nonatomic, readonly) UIPopoverPresentationController* popoverPresentationController;
- (void)loadView;
- (void)viewDidLoad;
- (void)presentViewController:(UIViewController*)controller
                     animated:(BOOL)animated
                   completion:(void (^)(void))completion;
- (void)dismissViewControllerAnimated:(BOOL)animated completion:(void (^)(void))completion;
@end

@interface UIPopoverPresentationController : NSObject {
  UIView* _sourceView;
  CGRect _sourceRect;
}
// On an iPad, UIKit raises an exception when an activity sheet is shown as a popover without an
// anchor, so this has to be set before presenting.
@property(nonatomic, strong) UIView* sourceView;
// In the coordinates of sourceView, so a button used as the anchor passes its bounds and not its
// frame.
@property(nonatomic) CGRect sourceRect;
@end

typedef NS_ENUM(NSInteger, UIAlertActionStyle) {
  // UIKit allows at most one Cancel action in an alert and raises an exception when a second is
  // added.
  UIAlertActionStyleDefault = 0,
  UIAlertActionStyleCancel,
  UIAlertActionStyleDestructive,
};

typedef NS_ENUM(NSInteger, UIAlertControllerStyle) {
  // The sheet is value 0, so a message box has to ask for the alert style explicitly.
  UIAlertControllerStyleActionSheet = 0,
  UIAlertControllerStyleAlert,
};

// Keeps the handler block until the button is chosen. The block has no property, so through this
// interface a caller can read the title and style but can't run it.
@interface UIAlertAction : NSObject {
  NSString* _title;
  UIAlertActionStyle _style;
  void (^_handler)(UIAlertAction*);
}
+ (instancetype)actionWithTitle:(NSString*)title
                          style:(UIAlertActionStyle)style
                        handler:(void (^)(UIAlertAction* action))handler;
@property(nonatomic, readonly) NSString* title;
@property(nonatomic, readonly) UIAlertActionStyle style;
@end

@interface UIAlertController : UIViewController {
  NSString* _message;
  UIAlertControllerStyle _preferredStyle;
  NSMutableArray<UIAlertAction*>* _actions;
}
+ (instancetype)alertControllerWithTitle:(NSString*)title
                                 message:(NSString*)message
                          preferredStyle:(UIAlertControllerStyle)preferredStyle;
@property(nonatomic, copy) NSString* message;
// Given when the controller is made and fixed from then on, while title and message can still
// change.
@property(nonatomic, readonly) UIAlertControllerStyle preferredStyle;
@property(nonatomic, readonly) NSArray<UIAlertAction*>* actions;
- (void)addAction:(UIAlertAction*)action;
@end

typedef NSString* UIActivityType;
// completed is NO when the user closes the sheet without finishing, so text meant for a finished
// share has to depend on it and not on the call alone.
typedef void (^UIActivityViewControllerCompletionWithItemsHandler)(UIActivityType activityType,
                                                                   BOOL completed,
                                                                   NSArray* returnedItems,
                                                                   NSError* activityError);

@interface UIActivityViewController : UIViewController {
  NSArray* _activityItems;
  NSArray* _applicationActivities;
  UIActivityViewControllerCompletionWithItemsHandler _completionWithItemsHandler;
}
- (instancetype)initWithActivityItems:(NSArray*)activityItems
                applicationActivities:(NSArray*)applicationActivities;
// Copied because a block starts on the caller's stack and has to move to the heap to outlive that
// call. A block that retains this controller forms a cycle for as long as it is set.
@property(nonatomic, copy)
    UIActivityViewControllerCompletionWithItemsHandler completionWithItemsHandler;
@end

#endif  // BRIDGE_UIKIT_STAND_IN_UIKIT_H_
