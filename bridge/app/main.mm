// SPDX-License-Identifier: MIT
#import <UIKit/UIKit.h>

#import "BridgeDelegate.h"

int main(int argc, char* argv[]) {
  @autoreleasepool {
    return UIApplicationMain(argc, argv, nil, NSStringFromClass([BridgeDelegate class]));
  }
}
