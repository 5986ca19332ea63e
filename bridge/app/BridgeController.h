// SPDX-License-Identifier: MIT
// The export screen: explains the move and offers Export, which packs the
// saves into a move file and hands it to the share sheet.
#import <UIKit/UIKit.h>

@interface BridgeController : UIViewController {
  UILabel* _text;
  UIButton* _button;
}
@property(strong, nonatomic) UILabel* text;     // the explanation
@property(strong, nonatomic) UIButton* button;  // Export; anchors the share sheet on iPad
- (void)exportSaves;
- (void)show:(NSString*)message;
@end
