// SPDX-License-Identifier: MIT
#import "BridgeDelegate.h"

#import "BridgeController.h"

@implementation BridgeDelegate
@synthesize window = _window;

- (BOOL)application:(UIApplication*)application
    didFinishLaunchingWithOptions:(NSDictionary<UIApplicationLaunchOptionsKey, id>*)launchOptions {
  (void)application;
  (void)launchOptions;
  self.window = [[UIWindow alloc] initWithFrame:[[UIScreen mainScreen] bounds]];
  [self.window setRootViewController:[[BridgeController alloc] init]];
  [self.window makeKeyAndVisible];
  return YES;
}

@end
