// SPDX-License-Identifier: MIT
// The bridge app's delegate: makes the window and puts the export screen in it.
#import <UIKit/UIKit.h>

@interface BridgeDelegate : UIResponder <UIApplicationDelegate> {
  UIWindow* _window;
}
@property(strong, nonatomic) UIWindow* window;
@end
