// SPDX-License-Identifier: MIT
// The test-facing side of the UIKit stand-in: what it recorded, and the user's
// part (finishing a share sheet, tapping an alert's button). Apps never include
// this; tests do.
#ifndef BRIDGE_UIKIT_STAND_IN_UIKITSTANDIN_H_
#define BRIDGE_UIKIT_STAND_IN_UIKITSTANDIN_H_

#import <UIKit/UIKit.h>

// Takes the place of the event loop: UIApplicationMain calls it once the
// launch is done and returns its result. Register it before main runs.
typedef int (*UIStandInDriver)(int argc, char* argv[]);
UIKIT_EXTERN void UIStandInSetDriver(UIStandInDriver driver);

// The screen size the stand-in reports, in points.
UIKIT_EXTERN const CGSize UIStandInScreenSize;

@interface UIApplication (StandIn)
// What the delegate's application:didFinishLaunchingWithOptions: returned.
@property(nonatomic, readonly) BOOL standInLaunchResult;
@property(nonatomic, readonly) NSUInteger standInLaunchCount;
@end

@interface UIColor (StandIn)
@property(nonatomic, readonly) NSString* standInName;  // "systemBackground", ...
@end

@interface UIFont (StandIn)
@property(nonatomic, readonly) UIFontTextStyle standInTextStyle;  // nil for a fixed-size font
@end

@interface NSLayoutConstraint (StandIn)
// Every call of activateConstraints:, in order, each with its constraints.
+ (NSArray<NSArray<NSLayoutConstraint*>*>*)standInActivations;
@end

@interface UIViewController (StandIn)
// Every controller presented so far, in order, whoever presented it.
+ (NSArray<UIViewController*>*)standInPresentations;
// Presentations refused because the presenter was already presenting.
+ (NSUInteger)standInRefusedPresentations;
@property(nonatomic, readonly) BOOL standInPresentedAnimated;
@end

@interface UIAlertController (StandIn)
// The user taps `action`: the alert goes away, then its handler runs.
- (void)standInTap:(UIAlertAction*)action;
@end

@interface UIActivityViewController (StandIn)
@property(nonatomic, readonly) NSArray* standInActivityItems;
@property(nonatomic, readonly) NSArray* standInApplicationActivities;
// The user finishes with the share sheet: it goes away, then the completion
// handler hears whether an activity was completed (`activityType` nil when
// the user just closed it).
- (void)standInFinishWithActivity:(UIActivityType)activityType completed:(BOOL)completed;
@end

#endif  // BRIDGE_UIKIT_STAND_IN_UIKITSTANDIN_H_
